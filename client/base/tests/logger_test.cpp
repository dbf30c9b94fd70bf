/*
 * Checks the log from the text of a single record up to files written by several threads at once.
 * The LogFormat tests compare formatted records with fixed texts. The LogFolder tests work in a
 * temporary folder, either through the process-wide logger or through a RotatingFileWriter with a
 * limit of their choice, and read the files back. The logger outlives a test, so a test that uses
 * it first points it at its own folder with initLogging().
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/rotatingfilewriter.h"

using tarvolog::RotatingFileWriter;

namespace {

// A file that cannot be opened reads as empty, so a test that expects content fails at its own
// comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
// goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

using tarvolog::kLineEnding;

// The log's records as text with "\n" endings whatever the system writes, for the tests that
// are about what the records say.
QByteArray readRecords(const QString& path) {
    // Where the system's ending is already "\n", the replacement changes nothing.
    return readAll(path).replace(kLineEnding, "\n");
}

// The pattern takes in the current log and its numbered backups; sorting by name puts the current
// one first.
QStringList logFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("tarvosync.log*")}, QDir::Files, QDir::Name);
}

// Gives a test a temporary folder that is deleted together with the fixture. path() names a file
// in it, by default the log itself.
class LogFolder : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name = QString::fromLatin1(tarvolog::kLogFilename)) const {
        return m_dir.filePath(name);
    }
    QTemporaryDir m_dir;
};

}  // namespace

TEST(LogFormat, LineHasDateTimeWithMillisecondsLevelAndMessage) {
    const QByteArray eol = kLineEnding;
    const QDateTime time(QDate(2023, 4, 5), QTime(14, 3, 27, 512));
    EXPECT_EQ(tarvolog::formatRecord(time, "INFO", QStringLiteral("TarvoSync version 1.2.3")),
              "2023-04-05 14:03:27,512 - INFO - TarvoSync version 1.2.3" + eol);
    // Single-digit fields show the padding: 7 milliseconds are written as 007. The accented
    // letters have to come out as UTF-8.
    const QDateTime early(QDate(2024, 1, 2), QTime(3, 4, 5, 7));
    EXPECT_EQ(tarvolog::formatRecord(early, "WARNING", QString::fromUtf8("d\xC3\xA9j\xC3\xA0")),
              "2024-01-02 03:04:05,007 - WARNING - d\xC3\xA9j\xC3\xA0" + eol);
}

// Text from outside (a plugin's method name) stays on its record's line: no forged records.
TEST(LogFormat, ControlCharactersAreWrittenOut) {
    struct Case {
        QString message;
        const char* written;  // UTF-8
    };
    // Newline, carriage return and tab get their short escapes, other ASCII control characters two
    // hex digits, and the line breaks U+0085, U+2028 and U+2029 four. Printable text passes
    // unchanged, a character outside the 16-bit range included. Backslashes are not doubled: the
    // path in the last case holds a real backslash followed by an "n", which is no newline.
    const Case cases[] = {
        {QStringLiteral("plain text"), "plain text"},
        {QStringLiteral("x\n2023-04-05 14:03:27,512 - INFO - forged"),
         "x\\n2023-04-05 14:03:27,512 - INFO - forged"},
        {QStringLiteral("a\r\nb\tc"), "a\\r\\nb\\tc"},
        {QString::fromUtf8("\x1b[31mred\x7f"), "\\x1b[31mred\\x7f"},
        {QString(QChar(0)) + QStringLiteral("z"), "\\x00z"},
        {QString::fromUtf8("NEL\xC2\x85 LS\xE2\x80\xA8 PS\xE2\x80\xA9"),
         "NEL\\u0085 LS\\u2028 PS\\u2029"},
        {QString::fromUtf8("Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAC"),
         "Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xAC"},
        {QStringLiteral("C:\\Users\\a\\n.vu3"), "C:\\Users\\a\\n.vu3"},
    };
    const QByteArray eol = kLineEnding;
    const QDateTime time(QDate(2023, 4, 5), QTime(14, 3, 27, 512));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(tarvolog::escapeControlCharacters(c.message).toUtf8(), QByteArray(c.written));
        EXPECT_EQ(tarvolog::formatRecord(time, "INFO", c.message),
                  "2023-04-05 14:03:27,512 - INFO - " + QByteArray(c.written) + eol);
    }
}

#ifdef Q_OS_UNIX
// The system locale is read once per process, so the check runs in a fresh child process whose
// environment names Arabic, a language with its own digits.
TEST(LogFormat, TheTimeIsInAsciiDigitsWhateverTheUsersLanguage) {
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // a locale that may have been read already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when the record starts with the expected ASCII
    // text, 1 otherwise. The empty pattern accepts whatever it prints to stderr.
    EXPECT_EXIT(
        {
            qputenv("LC_ALL", "ar_EG.UTF-8");
            const QDateTime time(QDate(2023, 4, 5), QTime(14, 3, 27, 512));
            const bool ascii = tarvolog::formatRecord(time, "INFO", QStringLiteral("x"))
                                   .startsWith("2023-04-05 14:03:27,512 - INFO - x");
            std::exit(ascii ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(LogFolderPath, IsTarvoSyncInTheHomeFolder) {
    EXPECT_EQ(tarvolog::userDir(), QDir::homePath());
    EXPECT_EQ(tarvolog::userdirTarvosyncPath(), QDir::homePath() + QStringLiteral("/TarvoSync"));
}

// The file's size plus the record's length reaching the limit rolls over first.
TEST_F(LogFolder, RollsOverExactlyWhenTheRecordWouldReachTheLimit) {
    struct Case {
        qint64 existing;
        qint64 record;
        bool rolls;
    };
    const qint64 max = tarvolog::kMaxLogSize;
    const Case cases[] = {
        {max - 100, 99, false},  // ends one byte short of the limit
        {max - 100, 100, true},  // would end exactly on the limit
        {max - 1, 1, true},     {max - 1, 0, false},
        {max + 10, 1, true},   // already over (left by an older run)
        {0, max + 10, false},  // an empty file is never rolled over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "existing " << c.existing << " record " << c.record);
        // The cases share one folder. A tarvosync.log.1 left by the case before would break the
        // check that no rollover took place.
        for (const QString& name : logFiles(m_dir.path()))
            QFile::remove(path(name));
        QByteArray existing(c.existing, 'o');
        writeFile(path(), existing);
        // The writer opens a file that already has content and has to count those bytes: counting
        // from zero, it would miss the rollover at max - 100.
        RotatingFileWriter writer(path(), max, tarvolog::kBackupCount);
        ASSERT_TRUE(writer.open());
        const QByteArray record(c.record, 'n');
        writer.write(record);
        if (c.rolls) {
            // Old bytes are "o" and new ones "n", so equality shows that the fresh file holds the
            // new record and nothing of the old content, which moved whole to the first backup.
            EXPECT_EQ(readAll(path()), record);
            EXPECT_EQ(QFileInfo(path("tarvosync.log.1")).size(), c.existing);
        } else {
            EXPECT_EQ(QFileInfo(path()).size(), c.existing + c.record);
            EXPECT_FALSE(QFile::exists(path("tarvosync.log.1")));
        }
    }
}

TEST_F(LogFolder, ManyRolloversLeaveExactlyFourFilesWithTheOldestLast) {
    // A limit this small lets two records into a file; the third would pass 100 bytes and rolls
    // over first.
    RotatingFileWriter writer(path(), 100, tarvolog::kBackupCount);
    ASSERT_TRUE(writer.open());
    // Records of 40 bytes: two per file, so 200 records make about 100 rollovers.
    for (int i = 0; i < 200; ++i)
        writer.write(QStringLiteral("record %1\n").arg(i, 31).toLatin1());

    EXPECT_EQ(logFiles(m_dir.path()), (QStringList{"tarvosync.log", "tarvosync.log.1",
                                                   "tarvosync.log.2", "tarvosync.log.3"}));
    // mid(7) skips the word "record" and its space, and trimmed() removes the padding around the
    // number.
    auto firstRecord = [&](const QString& name) {
        return readAll(path(name)).split('\n').first().mid(7).trimmed().toInt();
    };
    // The pairs count back from the end: 198 and 199 are in the current log, and the backups start
    // at 196, 194 and 192. Records before 192 were dropped with their files.
    EXPECT_EQ(readAll(path()),
              QStringLiteral("record %1\nrecord %2\n").arg(198, 31).arg(199, 31).toLatin1());
    EXPECT_EQ(firstRecord("tarvosync.log.1"), 196);
    EXPECT_EQ(firstRecord("tarvosync.log.2"), 194);
    EXPECT_EQ(firstRecord("tarvosync.log.3"), 192);
}

TEST_F(LogFolder, ALogLeftByAPreviousRunIsAppendedTo) {
    const QByteArray previous = "2023-04-05 14:03:27,512 - INFO - Application exited\n";
    writeFile(path(), previous);
    QString error;
    ASSERT_TRUE(tarvolog::initLogging(m_dir.path(), &error)) << error.toStdString();
    EXPECT_EQ(tarvolog::logFilePath(), path());
    tarvolog::logger().info(QStringLiteral("Application started"));

    const QByteArray content = readRecords(path());
    // The earlier content has to stay byte for byte. The pattern below is anchored at both ends,
    // so exactly one new record may follow it.
    ASSERT_TRUE(content.startsWith(previous)) << content.toStdString();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(
                        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - Application started\n$)"))
                    .match(QString::fromUtf8(content.mid(previous.size())))
                    .hasMatch())
        << content.toStdString();
}

TEST_F(LogFolder, EveryLevelIsWrittenWithItsName) {
    ASSERT_TRUE(tarvolog::initLogging(m_dir.path()));
    tarvolog::logger().debug(QStringLiteral("appctxt created"));
    tarvolog::logger().info(QStringLiteral("Application started"));
    tarvolog::logger().warning(QStringLiteral("DownloadGraber - already running"));
    tarvolog::logger().error(QStringLiteral("TcpServer.emit_message_as_json() - boom"));
    const QList<QByteArray> lines = readRecords(path()).split('\n');
    // Four records, and the empty piece that split() leaves after the last newline. The count also
    // shows that debug records are not filtered out.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(" - DEBUG - appctxt created"));
    EXPECT_TRUE(lines[1].endsWith(" - INFO - Application started"));
    EXPECT_TRUE(lines[2].endsWith(" - WARNING - DownloadGraber - already running"));
    EXPECT_TRUE(lines[3].endsWith(" - ERROR - TcpServer.emit_message_as_json() - boom"));
}

TEST_F(LogFolder, EveryRecordEndsWithTheSystemsLineEnding) {
    ASSERT_TRUE(tarvolog::initLogging(m_dir.path()));
    tarvolog::logger().info(QStringLiteral("first"));
    tarvolog::logger().info(QStringLiteral("second"));
    // The raw bytes are read here, since readRecords() would replace the very endings that are
    // being checked.
    const QByteArray content = readAll(path());
    const QList<QByteArray> records = content.split('\n');
    ASSERT_EQ(records.size(), 3) << content.toStdString();
    EXPECT_EQ(content.count(kLineEnding), 2) << content.toStdString();
    EXPECT_TRUE(content.endsWith(kLineEnding));
    // An ending of "\r\n" makes this 2, a plain "\n" makes it 0.
    EXPECT_EQ(content.count('\r'),
              QByteArray(kLineEnding).count('\r') * 2);  // no stray CR, none missing
}

TEST_F(LogFolder, TheFolderIsCreatedWithItsParents) {
    // None of the three levels exists yet, so the parents have to be made as well.
    const QString folder = m_dir.filePath(QStringLiteral("home/user/TarvoSync"));
    ASSERT_TRUE(tarvolog::initLogging(folder));
    ASSERT_TRUE(tarvolog::initLogging(folder));  // existing folder: no error
    tarvolog::logger().info(QStringLiteral("x"));
    EXPECT_TRUE(QFileInfo(QDir(folder).filePath("tarvosync.log")).isFile());
}

TEST_F(LogFolder, AFolderThatCannotBeCreatedFailsAndKeepsThePreviousLog) {
    ASSERT_TRUE(tarvolog::initLogging(m_dir.path()));
    // A plain file where a parent folder is needed makes the creation fail whatever the user's
    // permissions are.
    writeFile(path(QStringLiteral("blocker")), "a file, not a folder");
    QString error;
    EXPECT_FALSE(tarvolog::initLogging(path(QStringLiteral("blocker/TarvoSync")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("blocker/TarvoSync"))) << error.toStdString();
    // The failed call must leave the logger on the file it had before.
    EXPECT_EQ(tarvolog::logFilePath(), path());
}

TEST_F(LogFolder, ConcurrentWritersNeverInterleaveRecords) {
    ASSERT_TRUE(tarvolog::initLogging(m_dir.path()));
    // Eight threads with 2000 records each share the one logger, so 16,000 lines are expected.
    constexpr int kThreads = 8;
    constexpr int kRecords = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number is copied into the thread; a reference would see the loop variable change.
        threads.emplace_back([t] {
            // Records of different lengths make a torn write show up as a malformed line.
            const QString padding(10 + t * 37, QLatin1Char('a' + t));
            for (int i = 0; i < kRecords; ++i)
                tarvolog::logger().info(
                    QStringLiteral("writer %1 record %2 %3").arg(t).arg(i).arg(padding));
        });
    }
    for (auto& thread : threads)
        thread.join();

    // One digit is enough for writers 0 to 7, and "a" to "h" are their padding letters. Anchored
    // at both ends, the pattern refuses a line that holds parts of two records.
    const QRegularExpression line(QStringLiteral(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - INFO - writer (\d) record (\d+) ([a-h]+)$)"));
    // The record number due next from each thread. Lines of different threads may mix in any
    // order, but those of one thread have to count 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    QList<QByteArray> lines = readRecords(path()).split('\n');
    // The piece after the final newline is empty; it is removed so that the count below is of
    // records alone.
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), kThreads * kRecords);
    for (const QByteArray& text : lines) {
        const auto match = line.match(QString::fromUtf8(text));
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int t = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[t]++) << "records of one thread stay in order";
        // The length belongs to the writer: 10 letters "a" for writer 0, 269 letters "h" for
        // writer 7. A shortened or mixed padding does not match.
        EXPECT_EQ(match.captured(3), QString(10 + t * 37, QLatin1Char('a' + t)));
    }
}

TEST_F(LogFolder, ConcurrentWritersAcrossRolloversLeaveOnlyWholeLines) {
    // The 12,000 records have 4 to 93 bytes each, so a limit of 4096 makes rollovers frequent
    // while the threads are writing.
    RotatingFileWriter writer(path(), 4096, tarvolog::kBackupCount);
    ASSERT_TRUE(writer.open());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The writer is shared by reference, which holds because the threads are joined before it
        // goes out of scope.
        threads.emplace_back([&writer, t] {
            for (int i = 0; i < 3000; ++i)
                writer.write(QByteArray("<") + QByteArray(1 + (i * 7 + t) % 90, 'x') + ">\n");
        });
    }
    for (auto& thread : threads)
        thread.join();

    // The oldest records are gone with their files, so the records are not counted: only the
    // number of files and the form of what remains are checked.
    EXPECT_EQ(logFiles(m_dir.path()).size(), 4);
    const QRegularExpression whole(QStringLiteral("^<x+>$"));
    for (const QString& name : logFiles(m_dir.path())) {
        const QByteArray content = readAll(path(name));
        // Strictly less, because a record that would bring the file to 4096 bytes goes into a new
        // one.
        EXPECT_LT(content.size(), 4096) << name.toStdString();
        EXPECT_TRUE(content.endsWith('\n')) << name.toStdString();
        QList<QByteArray> lines = content.split('\n');
        // Drops the empty piece after the last newline, which the pattern would refuse.
        lines.removeLast();
        for (const QByteArray& text : lines)
            ASSERT_TRUE(whole.match(QString::fromLatin1(text)).hasMatch()) << text.toStdString();
    }
}
