// The journal of unfinished uploads: what it keeps, how it is replaced, and what it refuses.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "uploads/uploadjournal.h"

namespace {

// Each test gets its own temporary folder holding a 1000-byte scene file, and QTemporaryDir
// deletes it all afterwards. The journal and its parent folders do not exist yet, so a first add()
// has to create them.
class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_scene = m_dir.filePath("scene.vu3");
        QFile f(m_scene);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1000, 's'));
    }

    // Entries built here differ only in uuid, which lets tests compare them whole. The fields
    // agree with each other: the address lies under the endpoint, its number 4821 equals id, and
    // size and time are those of the scene file. The refusal cases below each upset one of these
    // fields.
    JournalEntry entry(const QString& uuid) const {
        JournalEntry e;
        e.endpoint = "https://upload.example.com/files/";
        e.address = "https://upload.example.com/files/4821-a1b2c3";
        e.filePath = m_scene;
        e.fileSize = 1000;
        e.modifiedMs = QFileInfo(m_scene).lastModified().toMSecsSinceEpoch();
        e.chunkSize = 5242880;
        e.uuid = uuid;
        e.submittedProjectId = 4800;
        e.id = 4821;
        e.filename = "Forest_Flyth_Camer_B.vu3";
        e.createdAt = 1700000000;
        return e;
    }

    QString journalPath() const { return m_dir.filePath("data/tarvosync/unfinished-uploads.json"); }

    // Puts raw bytes in the journal's place without going through UploadJournal. QFile closes when
    // the helper returns, so the content is on disk before a journal reads it.
    void writeJournal(const QByteArray& content) const {
        QDir().mkpath(QFileInfo(journalPath()).absolutePath());
        QFile f(journalPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // QDir::System is needed for the FIFO test, because QDir::Files alone does not list a FIFO. A
    // folder that does not exist gives an empty list.
    QStringList setAside() const {
        return QDir(QFileInfo(journalPath()).absolutePath())
            .entryList({"unfinished-uploads.json.bad-*"}, QDir::Files | QDir::System);
    }

    QTemporaryDir m_dir;
    QString m_scene;
};

// Takes the inside of one upload object, without its braces, so that a case can spoil a single
// member and leave the rest of the document well formed.
QByteArray oneUpload(const std::string& members) {
    return QByteArray::fromStdString(R"({"version":1,"uploads":[{)" + members + "}]}");
}

// The placeholder must be replaced by a real path before use. created_at has to stay last, since
// the missing-member case cuts everything from that name to the end.
const std::string kGoodMembers =
    R"("endpoint":"https://upload.example.com/files/","address":"https://upload.example.com/files/4821-a1b2c3",)"
    R"("file_path":"%PATH%","file_size":1000,"modified_ms":0,"chunk_size":5242880,)"
    R"("uuid":"u1","submitted_project_id":4800,"id":4821,"filename":"f.vu3","created_at":1)";

}  // namespace

TEST_F(Journal, EntriesComeBackAsTheyWereWrittenAndLeaveWhenRemoved) {
    {
        UploadJournal journal(journalPath());
        EXPECT_TRUE(journal.load().empty());  // no journal yet: nothing, nothing set aside
        ASSERT_TRUE(journal.add(entry("u1")));
        ASSERT_TRUE(journal.add(entry("u2")));
        // Same uuid as the first entry but another chunk size. The reread below expects two
        // entries in the order u1, u2, so a replacement may neither append nor move the entry.
        JournalEntry again = entry("u1");
        again.chunkSize = 1000;
        ASSERT_TRUE(journal.add(again));  // replaces, by uuid, where it stands
    }
    // The writer is gone by now, so what this object returns can only come from the disk.
    UploadJournal reread(journalPath());
    std::vector<JournalEntry> entries = reread.load();
    ASSERT_EQ(entries.size(), 2u);
    JournalEntry first = entry("u1");
    first.chunkSize = 1000;
    EXPECT_EQ(entries[0], first);
    EXPECT_EQ(entries[1], entry("u2"));

    ASSERT_TRUE(reread.remove("u1"));
    // A fresh object shows that remove() wrote the change out and did not just drop the entry in
    // memory.
    entries = UploadJournal(journalPath()).load();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uuid, "u2");
    EXPECT_TRUE(setAside().isEmpty());

    // Only what continues an upload: no offset, nothing of the account.
    QFile f(journalPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("offset")) << text.constData();
    EXPECT_FALSE(text.contains("key")) << text.constData();
    EXPECT_FALSE(text.contains("authorization")) << text.constData();
}

#ifndef _WIN32
TEST_F(Journal, OnlyItsOwnerMayReadIt) {
    UploadJournal journal(journalPath());
    ASSERT_TRUE(journal.add(entry("u1")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(journalPath()).constData(), &info), 0);
    // The mask leaves only the permission bits, without the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Also when it replaces a journal that others could read.
    ::chmod(QFile::encodeName(journalPath()).constData(), 0644);
    ASSERT_TRUE(journal.add(entry("u2")));
    ASSERT_EQ(::stat(QFile::encodeName(journalPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A writer killed at any moment of a replacement leaves the previous journal or the next one.
TEST_F(Journal, WriterKilledAtAnyMomentLeavesAWholeJournal) {
    {
        // The child only touches u0 to u49, so this entry must survive each round and stay first.
        // It also gives the first kill a whole journal to fall back on.
        UploadJournal seed(journalPath());
        ASSERT_TRUE(seed.add(entry("seed")));
    }
    // The journal carries over from round to round. The wait before the kill varies from 2 ms to
    // just under 22 ms: round 1 waits 2997 microseconds, round 21 waits 2937, so the kills land at
    // different points of a write.
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UploadJournal journal(journalPath());
            journal.load();
            // Runs until killed, so the child never gets back into the test framework or deletes
            // the shared folder. At i = 7 it adds u7 and removes u1; names repeat after 50, which
            // keeps the journal at 51 entries or fewer.
            for (int i = 0;; ++i) {
                journal.add(entry(QStringLiteral("u%1").arg(i % 50)));
                if (i % 7 == 0)
                    journal.remove(QStringLiteral("u%1").arg((i / 7) % 50));
            }
        }
        ::usleep(2000 + (round * 997) % 20000);
        ::kill(child, SIGKILL);
        // Waiting for the child ensures that it has stopped writing before the journal is read,
        // and leaves no zombie behind.
        int status = 0;
        ::waitpid(child, &status, 0);
        UploadJournal reader(journalPath());
        const std::vector<JournalEntry> entries = reader.load();
        // load() sets a broken journal aside, so a file found here means that the kill left a torn
        // one.
        ASSERT_TRUE(setAside().isEmpty()) << "round " << round << ": the journal was broken";
        ASSERT_FALSE(entries.empty()) << "round " << round;
        EXPECT_EQ(entries[0].uuid, "seed");
    }
}
#endif

TEST_F(Journal, BrokenJournalIsSetAsideAndReadsAsEmpty) {
    const std::string path = m_scene.toStdString();
    auto good = kGoodMembers;
    good.replace(good.find("%PATH%"), 6, path);
    // Well-formed brackets, 100000 levels deep, to show that depth alone neither crashes the
    // reader nor gets accepted.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* what;
        QByteArray content;
    };
    // The binary case passes its length of 4 because its first byte is zero, where a plain literal
    // would end. The cases that edit a size work on a copy of good, so they do not affect each
    // other.
    const std::vector<Case> cases = {
        {"not JSON", "{\"version\":1,\"uploads\":["},
        {"binary", QByteArray("\x00\xff\xfe\x01", 4)},
        {"empty", ""},
        {"an array", "[]"},
        {"no version", R"({"uploads":[]})"},
        {"another version", R"({"version":2,"uploads":[]})"},
        {"uploads not a list", R"({"version":1,"uploads":{}})"},
        {"an upload not an object", R"({"version":1,"uploads":[7]})"},
        {"a size as text", oneUpload(std::string(good).replace(good.find("1000"), 4, "\"1000\""))},
        {"a missing member", oneUpload(good.substr(0, good.rfind(",\"created_at\"")))},
        {"a negative size", oneUpload(std::string(good).replace(good.find("1000"), 4, "-1"))},
        {"nested deeply", QByteArray::fromStdString(R"({"version":1,"uploads":)" + deep + "}")},
        {"huge", QByteArray(UploadJournal::kMaxBytes + 10, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, so that the count of one below belongs to this case
        // alone.
        for (const QString& name : setAside())
            QFile::remove(QFileInfo(journalPath()).absolutePath() + "/" + name);
        writeJournal(c.content);
        UploadJournal journal(journalPath());
        EXPECT_TRUE(journal.load().empty());
        // The broken file has to be moved away, not copied, or the next start would meet it again.
        EXPECT_FALSE(QFileInfo::exists(journalPath()));
        ASSERT_EQ(setAside().size(), 1);
        // Kept as it was, for a look at what went wrong.
        QFile kept(QFileInfo(journalPath()).absolutePath() + "/" + setAside()[0]);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.size(), c.content.size());
        // The journal goes on: the next upload is kept again.
        EXPECT_TRUE(journal.add(entry("next")));
        EXPECT_EQ(UploadJournal(journalPath()).load().size(), 1u);
        QFile::remove(journalPath());
    }
}

#ifndef _WIN32
TEST_F(Journal, AFifoInThePlaceOfTheJournalIsSetAsideUnopened) {
    QDir().mkpath(QFileInfo(journalPath()).absolutePath());
    // No process opens the other end, so a load() that opened the FIFO for blocking reads would
    // hang here instead of failing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(journalPath()).constData(), 0600), 0);
    UploadJournal journal(journalPath());
    EXPECT_TRUE(journal.load().empty());  // returns: nothing waits for a writer
    EXPECT_EQ(setAside().size(), 1);
    EXPECT_TRUE(journal.add(entry("next")));
    EXPECT_EQ(UploadJournal(journalPath()).load().size(), 1u);
}
#endif

TEST_F(Journal, EntriesThatCannotContinueSafelyAreLeftOutAndTheRestKept) {
    struct Case {
        const char* what;
        // A std::function and not a plain function pointer, since some cases capture a path.
        std::function<void(JournalEntry&)> change;
    };
    const QString folder = m_dir.filePath("folder");
    QDir().mkpath(folder);
    // Each case changes one field of an otherwise good entry. For another project, the address
    // says 4822 while id stays 4821; for another port, 8443 stands against the endpoint's default.
    std::vector<Case> cases = {
        {"another host",
         [](JournalEntry& e) { e.address = "https://evil.example.net/files/4821-a1b2c3"; }},
        {"another port",
         [](JournalEntry& e) { e.address = "https://upload.example.com:8443/files/4821-a1b2c3"; }},
        {"another scheme", [](JournalEntry& e) { e.address = "file:///etc/4821-passwd"; }},
        {"another project",
         [](JournalEntry& e) { e.address = "https://upload.example.com/files/4822-a1b2c3"; }},
        {"an address of another form",
         [](JournalEntry& e) { e.address = "https://upload.example.com/files/x"; }},
        {"a relative path", [](JournalEntry& e) { e.filePath = "scene.vu3"; }},
        {"a folder as the file", [folder](JournalEntry& e) { e.filePath = folder; }},
    };
#ifndef _WIN32
    const QString fifo = m_dir.filePath("fifo.vu3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    cases.push_back({"a FIFO as the file", [fifo](JournalEntry& e) { e.filePath = fifo; }});
    const QString locked = m_dir.filePath("locked.vu3");
    QFile(m_scene).copy(locked);
    ::chmod(QFile::encodeName(locked).constData(), 0);
    if (::geteuid() != 0)  // root reads it all the same
        cases.push_back({"an unreadable file", [locked](JournalEntry& e) { e.filePath = locked; }});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(journalPath());
        {
            UploadJournal writer(journalPath());
            JournalEntry bad = entry("bad");
            c.change(bad);
            // The bad entry stands between two good ones, so skipping it must not end the reading
            // early. The results of add() are not checked: the test holds whether the entry is
            // refused on writing or on loading.
            writer.add(entry("good1"));
            writer.add(bad);
            writer.add(entry("good2"));
        }
        UploadJournal journal(journalPath());
        const std::vector<JournalEntry> entries = journal.load();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].uuid, "good1");
        EXPECT_EQ(entries[1].uuid, "good2");
        // One unacceptable entry does not condemn the journal, unlike the broken documents above,
        // which are set aside whole.
        EXPECT_TRUE(setAside().isEmpty());
        // Written again without it: it is not refused anew at every start.
        EXPECT_EQ(UploadJournal(journalPath()).load().size(), 2u);
    }
}

TEST_F(Journal, MissingFileIsKeptSoThatItsUploadCanSayWhy) {
    UploadJournal writer(journalPath());
    JournalEntry gone = entry("gone");
    // This file is never created. A missing file keeps its entry, whereas a folder or FIFO at the
    // path loses it.
    gone.filePath = m_dir.filePath("gone.vu3");
    writer.add(gone);
    EXPECT_EQ(UploadJournal(journalPath()).load().size(), 1u);
}
