// Uploads against the real tus server (@tus/server with @tus/file-store under node).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <httplib.h>
#include <optional>

#include "recordingreporter.h"
#include "testsupport.h"
#include "uploads/uploadingprojects.h"
#include "uploads/uploadthread.h"

using namespace uploadtest;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// 5 MiB is 5,242,880 bytes. A file of 200 MiB + 12345 bytes therefore goes out as 40 full chunks
// and a last one of 12,345 bytes.
constexpr qint64 kChunk = 5 * kMiB;

// The project id is text here, while the results checked below carry it as the number 4821: the
// start converts it.
Json metadata(const std::string& filename = "Forest_Flyth_Camer_B.vu3") {
    return {{"project_id", "4821"},
            {"filename", filename},
            {"uploader_name", "tarvosync"},
            {"uploader_version", "1.4.2"}};
}

// One temporary directory holds both the source files and the server's store, so a test begins
// with an empty store and can compare the two sides on disk. The server and the manager are locals
// of the test bodies; they are destroyed before the fixture, so the directory outlives them.
class RealTusServer : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so no server is started on a store
    // that does not exist.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(store()));
    }
    QString store() const { return m_dir.filePath("store"); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

// The last copy of the map that a listener saw, and every offset it saw for one upload.
struct UpdatesSeen {
    std::optional<UploadMap> last;
    QList<qint64> offsets;
    // An offset equal to the last one noted is skipped, because an update can arrive without
    // progress: 0, 0, 5 MiB is kept as 0, 5 MiB. An update without a record for uuid still
    // replaces the last copy.
    void take(const UploadMap& uploads, const QString& uuid) {
        last = uploads;
        if (const UploadRecord* r = uploads.find(uuid)) {
            if (offsets.isEmpty() || offsets.last() != r->offset)
                offsets.append(r->offset);
        }
    }
};

// The map is copied into a local first, since find() returns a pointer into it. An unknown uuid
// gives an empty string, which also ends a wait for "no longer uploading"; the tests therefore
// check for kUploaded after such a wait.
QString statusOf(const UploadingProjects& manager, const QString& uuid) {
    const UploadMap uploads = manager.uploads();
    const UploadRecord* r = uploads.find(uuid);
    return r ? r->status : QString();
}

}  // namespace

TEST_F(RealTusServer, ArchiveOfHundredsOfMegabytesArrivesByteIdentical) {
    const qint64 size = 200 * kMiB + 12345;  // the last chunk is a short one
    writeRandomFile(path("scene.vu3"), size);
    TusServerProcess server(store(), {});
    ASSERT_TRUE(server.start());

    RecordingReporter reporter;
    UploadingProjects manager(reporter, tus::RetryPolicy{5, std::chrono::milliseconds(500)});
    QObject gui;
    QString uuid;
    UpdatesSeen seen;
    QList<UploadRecord> announced;
    bool onGuiThread = true;
    // Connected before the start, so that no early update is missed. The uuid is captured by
    // reference because it is known only once startUpload has returned.
    manager.connectUpdates(&gui, [&](const UploadMap& uploads) {
        onGuiThread = onGuiThread && QThread::currentThread() == gui.thread();
        seen.take(uploads, uuid);
    });
    manager.connectNew(&gui, [&](const UploadRecord& r) { announced.append(r); });

    // Taken in whole seconds, like created_at, so the two bounds below must include equality: a
    // start within the same second gives the same number.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Json result =
        startUpload(manager, server.endpoint().toString(), kChunk, path("scene.vu3"), metadata());
    ASSERT_FALSE(result.contains("error")) << result.dump();
    uuid = QString::fromStdString(result.at("uuid").get<std::string>());

    // The answer for the plugin: the record as it stands right after the start.
    EXPECT_EQ(result.at("status"), "uploading");
    // This id comes from the metadata, the next one from the number in the upload's address. With
    // this server both are 4821; the tests with the fake server use two different numbers.
    EXPECT_EQ(result.at("submitted_project_id"), 4821);
    EXPECT_EQ(result.at("id"), 4821);
    EXPECT_EQ(result.at("filename"), "Forest_Flyth_Camer_B.vu3");
    EXPECT_EQ(result.at("file_size"), size);
    EXPECT_EQ(result.at("offset"), 0);
    // The pattern accepts a random UUID in lower case: the third group starts with the version
    // digit 4, the fourth with a variant digit 8, 9, a or b.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                   "[0-9a-f]{12}$")
                    .match(uuid)
                    .hasMatch())
        << uuid.toStdString();
    EXPECT_GE(result.at("created_at").get<qint64>(), before);
    EXPECT_LE(result.at("created_at").get<qint64>(), QDateTime::currentSecsSinceEpoch());
    // The order of the members is checked as well as their names. ordered_json keeps the order of
    // insertion, where the plain json type would sort the keys.
    std::vector<std::string> members;
    for (const auto& item : result.items())
        members.push_back(item.key());
    EXPECT_EQ(members, (std::vector<std::string>{"status", "submitted_project_id", "id", "filename",
                                                 "file_size", "offset", "uuid", "created_at"}));

    // Waiting for the end of "uploading" instead of for "uploaded" lets a failed upload end the
    // wait at once, not after four minutes.
    ASSERT_TRUE(waitUntil([&] { return statusOf(manager, uuid) != UploadRecord::kUploading; },
                          std::chrono::minutes(4)));
    ASSERT_EQ(statusOf(manager, uuid), UploadRecord::kUploaded);
    // The manager's map can be ahead of the listener, whose updates are queued to this thread.
    // This second wait turns the event loop until the final offset has been delivered.
    ASSERT_TRUE(waitUntil([&] { return !seen.offsets.isEmpty() && seen.offsets.last() == size; }));

    // Progress reached the listener on the GUI thread, rising chunk by chunk to the end.
    EXPECT_TRUE(onGuiThread);
    // Three is a loose floor for the 41 chunks of this file; the listener is not required to see
    // them all.
    EXPECT_GE(seen.offsets.size(), 3);
    // Repeats were left out when the offsets were noted, so a sorted list here means that they
    // strictly rise.
    EXPECT_TRUE(std::is_sorted(seen.offsets.begin(), seen.offsets.end()));
    EXPECT_EQ(seen.last->find(uuid)->status, UploadRecord::kUploaded);
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].uuid, uuid);
    EXPECT_EQ(announced[0].id, 4821);
    EXPECT_EQ(announced[0].filename, "Forest_Flyth_Camer_B.vu3");

    const UploadMap uploads = manager.uploads();
    ASSERT_EQ(uploads.size(), 1);
    const UploadRecord* record = uploads.find(uuid);
    EXPECT_EQ(record->offset, size);
    EXPECT_FALSE(record->exception);
    const QStringList stored = QDir(store()).entryList({"4821-*"}, QDir::Files);
    ASSERT_EQ(stored.size(), 2) << stored.join(' ').toStdString();  // the bytes and their .json
    // The bytes are stored under a name without a dot, so the pattern drops the .json file beside
    // them. Taking the first match relies on the count checked above.
    const QString bytes = QDir(store()).filePath(stored.filter(QRegularExpression("^[^.]+$"))[0]);
    EXPECT_EQ(QFileInfo(bytes).size(), size);
    // The size alone would not show a chunk written twice or in the wrong place; the hash does.
    EXPECT_EQ(sha256OfFile(bytes), sha256OfFile(path("scene.vu3")));
}

TEST_F(RealTusServer, ServerKilledMidUploadAndRestartedTheUploadResumesFromItsOffset) {
    const qint64 size = 240 * kMiB;
    writeRandomFile(path("scene.vu3"), size);
    TusServerProcess server(store(), {});
    ASSERT_TRUE(server.start());

    // Retries two seconds apart: the restart must fall within the five of them.
    RecordingReporter reporter;
    UploadingProjects manager(reporter, tus::RetryPolicy{5, std::chrono::milliseconds(2000)});
    const Json result =
        startUpload(manager, server.endpoint().toString(), kChunk, path("scene.vu3"), metadata());
    ASSERT_FALSE(result.contains("error")) << result.dump();
    const QString uuid = QString::fromStdString(result.at("uuid").get<std::string>());
    const QStringList names = QDir(store()).entryList({"4821-*.json"}, QDir::Files);
    ASSERT_EQ(names.size(), 1);
    // Cutting five characters takes ".json" off: "4821-ab.json" becomes "4821-ab", the file that
    // receives the bytes.
    const QString stored = QDir(store()).filePath(names[0].chopped(5));

    // Kill it while bytes are flowing, a good way into the file.
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo(stored).size() >= size / 4; }, std::chrono::minutes(2)));
    server.kill();
    const qint64 held = QFileInfo(stored).size();
    ASSERT_LT(held, size) << "the upload ended before the server could be killed";
    // A lost connection is not yet a failure: while retries remain, the record goes on saying
    // "uploading".
    EXPECT_EQ(statusOf(manager, uuid), UploadRecord::kUploading);
    // The upload keeps the address it was given at its creation, so the server has to come back on
    // the same port and with the same store.
    ASSERT_TRUE(server.start());

    ASSERT_TRUE(waitUntil([&] { return statusOf(manager, uuid) != UploadRecord::kUploading; },
                          std::chrono::minutes(4)));
    ASSERT_EQ(statusOf(manager, uuid), UploadRecord::kUploaded);
    EXPECT_EQ(QFileInfo(stored).size(), size);
    EXPECT_EQ(sha256OfFile(stored), sha256OfFile(path("scene.vu3")));
}

TEST_F(RealTusServer, SizeAboveTheServersMaximumGivesTheErrorResultAndNoRecord) {
    writeRandomFile(path("big.vu3"), 4096);
    // The limit of 1000 bytes is below the file's 4096, so the server refuses the creation itself
    // and no chunk is sent.
    TusServerProcess server(store(), {.maxSize = 1000});
    ASSERT_TRUE(server.start());

    RecordingReporter reporter;
    UploadingProjects manager(reporter);
    QObject gui;
    int updates = 0;
    int announced = 0;
    manager.connectUpdates(&gui, [&](const UploadMap&) { ++updates; });
    manager.connectNew(&gui, [&](const UploadRecord&) { ++announced; });

    const Json result = startUpload(manager, server.endpoint().toString(), std::nullopt,
                                    path("big.vu3"), metadata("big.vu3"));

    // Comparing ordered_json objects also compares the order of their members. The status code and
    // the project id must be numbers, although the metadata gave the id as text.
    const Json expected = {{"error", "Could not start upload: Maximum size exceeded"},
                           {"details",
                            {{"status_code", 413},
                             {"response_content", "Maximum size exceeded"},
                             {"submitted_project_id", 4821},
                             {"filename", "big.vu3"}}}};
    EXPECT_EQ(result, expected) << result.dump();
    // Delivers whatever is still queued, so that the zero counts below do not merely mean "not
    // delivered yet".
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager.uploads().isEmpty());
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(announced, 0);
}

TEST_F(RealTusServer, RelativeUploadAddressIsResolvedAgainstTheEndpoint) {
    writeRandomFile(path("scene.vu3"), 3 * kMiB + 7);
    TusServerProcess server(store(), {.relativeLocation = true});
    ASSERT_TRUE(server.start());

    // Both ways of sending the chunks, against the real server.
    for (const auto transport :
         {tus::Uploader::PatchTransport::Direct, tus::Uploader::PatchTransport::AccessManager}) {
        // Starts at a value that no progress report can have, so a callback that is not called
        // fails the check below.
        qint64 offset = -1;
        WaitingUploader uploader(server.endpoint(), path("scene.vu3"), metadata(), kMiB, {},
                                 [&](qint64 o) { offset = o; });
        uploader.setPatchTransport(transport);
        // The constructor has already created the upload, so its address can be checked before any
        // byte is sent. Scheme and port must have been filled in from the endpoint.
        EXPECT_EQ(uploader.url().scheme(), "http");
        EXPECT_EQ(uploader.url().port(), server.port());
        EXPECT_TRUE(uploader.url().path().startsWith("/files/4821-"))
            << uploader.url().toString().toStdString();
        uploader.upload();
        EXPECT_EQ(offset, 3 * kMiB + 7);
        EXPECT_EQ(uploader.offset(), 3 * kMiB + 7);
        EXPECT_EQ(sha256OfFile(server.storedFile(uploader.url())), sha256OfFile(path("scene.vu3")));
    }
}

TEST_F(RealTusServer, MetadataReachesTheServerDecoded) {
    writeRandomFile(path("scene.vu3"), 10);
    TusServerProcess server(store(), {});
    ASSERT_TRUE(server.start());

    // A number, text beyond ASCII, an empty value and a boolean: metadata travels as encoded text,
    // so the number and the boolean arrive as the strings "4821" and "true".
    const Json sent = {{"project_id", 4821},
                       {"filename", "Szene Übersicht ✓.vu3"},
                       {"uploader_name", "tarvosync"},
                       {"empty", ""},
                       {"flag", true}};
    WaitingUploader uploader(server.endpoint(), path("scene.vu3"), sent, kMiB);
    // The file store writes the metadata beside the upload at its creation, so upload() need not
    // be called.
    QFile info(server.storedFile(uploader.url()) + ".json");
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    const QJsonObject stored =
        QJsonDocument::fromJson(info.readAll()).object()["metadata"].toObject();
    EXPECT_EQ(stored["project_id"].toString(), "4821");
    EXPECT_EQ(stored["filename"].toString(), QString::fromUtf8("Szene Übersicht ✓.vu3"));
    EXPECT_EQ(stored["uploader_name"].toString(), "tarvosync");
    EXPECT_EQ(stored["empty"].toString(), "");
    EXPECT_EQ(stored["flag"].toString(), "true");
}

namespace {

// Every byte that has reached the server so far, headers included (tus_server.js counts them).
qint64 receivedBy(const TusServerProcess& server) {
    httplib::Client client("127.0.0.1", server.port());
    const auto answer = client.Get("/received");
    return answer && answer->status == 200 ? std::stoll(answer->body) : -1;
}

// The one upload in the store.
QString storedUpload(const QString& store) {
    for (const QString& name : QDir(store).entryList(QDir::Files)) {
        if (!name.endsWith(QLatin1String(".json")))
            return QDir(store).filePath(name);
    }
    return {};
}

}  // namespace

TEST_F(RealTusServer, APausedUploadSendsNothingAndResumesFromTheEndpointsOffset) {
    // Three chunks: two of 5 MiB and one of 2 MiB + 777 bytes.
    const qint64 size = 12 * kMiB + 777;
    constexpr qint64 kRate = 2 * kMiB;
    writeRandomFile(path("scene.vu3"), size);
    TusServerProcess server(store(), {});
    ASSERT_TRUE(server.start());

    RecordingReporter reporter;
    UploadingProjects manager(reporter, tus::RetryPolicy{5, std::chrono::milliseconds(500)});
    // The rate is set from the signal because the uuid is otherwise known only when startUpload
    // returns, and by then bytes could have gone out unpaced.
    QObject::connect(&manager, &UploadingProjects::runningChanged, &manager,
                     [&](const QString& uuid, bool running) {
                         if (running)
                             manager.setRate(uuid, kRate);
                     });
    QElapsedTimer clock;
    clock.start();
    const Json result =
        startUpload(manager, server.endpoint().toString(), kChunk, path("scene.vu3"), metadata());
    ASSERT_FALSE(result.contains("error")) << result.dump();
    const QString uuid = QString::fromStdString(result.at("uuid").get<std::string>());

    // Paused in the middle of the second chunk.
    ASSERT_TRUE(waitUntil([&] { return receivedBy(server) >= 7 * kMiB; }));
    const qint64 beforePause = clock.elapsed();
    // Paced: 7 MiB at 2 MiB/s take 3.5 s (a loose bound; the benchmark measures).
    EXPECT_GE(beforePause, 2500);
    manager.setPaused(true);
    // Bytes already under way when the pause begins may still arrive; they are given time to do so
    // before the count is taken.
    QTest::qWait(300);
    const qint64 paused = receivedBy(server);
    // At 2 MiB/s an upload that was not paused would send about 3 MiB in this time.
    QTest::qWait(1500);
    EXPECT_EQ(receivedBy(server), paused) << "bytes sent while paused";
    // A pause is not a status of its own: the record still says "uploading".
    EXPECT_EQ(statusOf(manager, uuid), UploadRecord::kUploading);

    manager.setPaused(false);
    ASSERT_TRUE(waitUntil([&] { return statusOf(manager, uuid) != UploadRecord::kUploading; },
                          std::chrono::minutes(1)));
    ASSERT_EQ(statusOf(manager, uuid), UploadRecord::kUploaded);
    EXPECT_EQ(sha256OfFile(storedUpload(store())), sha256OfFile(path("scene.vu3")));
    // What the pause cut off was sent again from the endpoint's offset: at most one chunk twice
    // (and the requests' headers).
    EXPECT_LE(receivedBy(server), size + kChunk + 64 * 1024);
}
