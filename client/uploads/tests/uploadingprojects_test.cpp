// The registry of uploads and UploadingProjects against a fault-injecting endpoint.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <stdexcept>
#include <thread>

#include "faketusserver.h"
#include "recordingreporter.h"
#include "silentserver.h"
#include "testsupport.h"
#include "uploads/tuserrors.h"
#include "uploads/uploadaddress.h"
#include "uploads/uploadingprojects.h"
#include "uploads/uploadregistry.h"
#include "uploads/uploadthread.h"

using namespace uploadtest;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// Five retries 10 ms apart keep the tests that use up their retries short.
const tus::RetryPolicy kQuickRetries{5, 10ms};

// A 100-byte scene in dir; empty when it could not be written.
QString writeScene(const QTemporaryDir& dir) {
    const QString path = dir.filePath("scene.vu3");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(100, 'x')) != 100)
        return {};
    return path;
}

// The two ids differ on purpose, so a mix-up between the project of the upload and the submitted
// one would show. Status and offset keep their defaults; the tests count on a fresh record being
// "uploading".
UploadRecord record(const QString& uuid, qint64 size = 100, qint64 createdAt = 1700000000) {
    UploadRecord r;
    r.uuid = uuid;
    r.id = 4821;
    r.submittedProjectId = 4800;
    r.filename = "scene.vu3";
    r.fileSize = size;
    r.createdAt = createdAt;
    return r;
}

// Tests on the map of records and its listeners, with no server: records are entered directly in
// the registry, and the calls that report progress or failure are made by the test itself. The
// receiver m_gui is declared last and so destroyed first, which ends its connections before the
// manager goes.
class Registry : public ::testing::Test {
  protected:
    RecordingReporter m_reporter;
    UploadingProjects m_manager{m_reporter};
    // Points into m_manager, so it has to be declared after it: members are initialised in the
    // order of their declaration.
    UploadRegistry* m_registry = &m_manager.registry();
    QObject m_gui;
};

// Tests of whole uploads against a fake endpoint, whose behaviour a test sets with configure()
// before it starts an upload. The server is declared before the manager, so at the end the manager
// and its threads go first, while the endpoint still answers.
class Manager : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Each call writes the same path again, so a test has one scene at a time; size 0 gives an
    // empty file. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
    // returns a value.
    QString file(qint64 size) {
        const QString p = m_dir.filePath("scene.vu3");
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
        return p;
    }
    QString statusOf(const QString& uuid) const {
        const UploadMap uploads = m_manager.uploads();
        const UploadRecord* r = uploads.find(uuid);
        return r ? r->status : QString();
    }

    QTemporaryDir m_dir;
    FakeTusServer m_server;
    RecordingReporter m_reporter;
    UploadingProjects m_manager{m_reporter, kQuickRetries};
    // The fake endpoint's upload addresses carry 4821, so 4800 in a result can only have come from
    // this metadata.
    const Json m_metadata = {{"project_id", 4800}, {"filename", "scene.vu3"}};
};

}  // namespace

TEST(UploadChunkSize, LargerOrMissingSizesBecomeTheMaximum) {
    // The limit itself, 100000001, is kept and one byte more is cut down to it. Zero and negative
    // sizes count as missing and also become the maximum, while 1 is a valid size.
    const std::pair<std::optional<qint64>, qint64> cases[] = {
        {5242880, 5242880},        {100000001, 100000001},
        {100000002, 100000001},    {500000000, 100000001},
        {std::nullopt, 100000001}, {0, 100000001},
        {-5, 100000001},           {1, 1},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(UploadThread::chunkSizeFor(given), expected) << given.value_or(-1);
    }
}

TEST(UploadAddress, ProjectIdIsReadFromTheLastSegment) {
    // The id is the run of digits before the first dash of the last segment, so
    // "0042-name-with-dashes" gives 42. Something must follow the dash, and nothing but digits may
    // precede it. A trailing slash leaves the last segment empty, and the number with twenty nines
    // does not fit in 64 bits; both give no id.
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"https://tus.example.com/files/4821-a1b2c3", 4821},
        {"http://127.0.0.1:1080/files/7-x", 7},
        {"/files/0042-name-with-dashes", 42},
        {"https://tus.example.com/files/4821-", std::nullopt},
        {"https://tus.example.com/files/-a1b2c3", std::nullopt},
        {"https://tus.example.com/files/a4821-b", std::nullopt},
        {"https://tus.example.com/files/4821-a1b2c3/", std::nullopt},
        {"https://tus.example.com/files/abcdef", std::nullopt},
        {"https://tus.example.com/4821/a1b2c3", std::nullopt},
        {"https://tus.example.com/files/99999999999999999999-x", std::nullopt},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(projectIdFromUploadAddress(address), expected) << address;
    }
}

TEST(UploadAddress, SubmittedProjectIdIsReadAsAnInteger) {
    // The same id is accepted as an integer, as text with or without spaces around it, and as a
    // floating-point number without a fraction.
    EXPECT_EQ(submittedProjectId({{"project_id", 4800}}), 4800);
    EXPECT_EQ(submittedProjectId({{"project_id", "4800"}}), 4800);
    EXPECT_EQ(submittedProjectId({{"project_id", " 4800 "}}), 4800);
    EXPECT_EQ(submittedProjectId({{"project_id", 4800.0}}), 4800);
    // A fraction, text that is not wholly a number, null, an array, a missing key and metadata
    // that is no object at all must all throw instead of turning into an id such as 0 or 48.
    for (const Json& bad : {Json{{"project_id", "48a"}}, Json{{"project_id", ""}},
                            Json{{"project_id", 4.5}}, Json{{"project_id", nullptr}},
                            Json{{"project_id", Json::array()}}, Json{{"other", 1}}, Json()}) {
        EXPECT_THROW(submittedProjectId(bad), std::invalid_argument) << bad.dump();
    }
    EXPECT_THROW(submittedFilename({{"filename", 5}}), std::invalid_argument);
}

TEST_F(Registry, OffsetReportsSetTheStatusAtTheEnd) {
    m_registry->add(record("u1", 100));
    // The record is 100 bytes long. No separate call ends an upload: the report whose offset
    // equals the file size is what turns the status to "uploaded".
    const std::pair<qint64, QString> steps[] = {{40, UploadRecord::kUploading},
                                                {80, UploadRecord::kUploading},
                                                {100, UploadRecord::kUploaded}};
    for (const auto& [offset, status] : steps) {
        m_manager.updateOffset("u1", offset);
        const UploadMap uploads = m_manager.uploads();
        EXPECT_EQ(uploads.find("u1")->offset, offset);
        EXPECT_EQ(uploads.find("u1")->status, status) << offset;
    }
}

TEST_F(Registry, FailureIsKeptInTheRecordWhichStaysInTheMap) {
    m_registry->add(record("u1"));
    m_registry->add(record("u2"));
    m_manager.updateOffset("u1", 30);
    // The failure is reported after some progress, to show that it changes the status but leaves
    // the offset at 30.
    m_manager.reportException("u1", std::make_exception_ptr(std::runtime_error("lost")));

    const UploadMap uploads = m_manager.uploads();
    // Asserted, not merely expected, because the lines below use the pointers from find() without
    // testing them.
    ASSERT_EQ(uploads.keys(), (QStringList{"u1", "u2"}));
    const UploadRecord* failed = uploads.find("u1");
    EXPECT_EQ(failed->status, UploadRecord::kError);
    EXPECT_EQ(failed->offset, 30);
    ASSERT_TRUE(failed->exception);
    EXPECT_THROW(std::rethrow_exception(failed->exception), std::runtime_error);
    // The exception is for use within the program; the JSON form of the record leaves it out.
    EXPECT_FALSE(failed->toJson().contains("exception"));
    EXPECT_EQ(uploads.find("u2")->status, UploadRecord::kUploading);
}

TEST_F(Registry, UnknownUuidChangesNothing) {
    m_registry->add(record("u1"));
    // An offset of 100 would complete a record of this size, so a report applied to the wrong
    // record would show as "uploaded". Neither call may enter a new record either.
    m_manager.updateOffset("other", 100);
    m_manager.reportException("other", std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(m_manager.uploads().find("u1")->status, UploadRecord::kUploading);
    EXPECT_EQ(m_manager.uploads().size(), 1);
}

TEST_F(Registry, RecordsKeepTheOrderInWhichTheyWereEntered) {
    QStringList uuids;
    for (int i = 0; i < 20; ++i) {
        // As 7 and 20 have no common factor, this gives twenty different names in the order u0,
        // u7, u14, u1 and so on. The creation times fall at the same time, so neither sorting by
        // name nor by time would give this order.
        uuids.append(QStringLiteral("u%1").arg((i * 7) % 20));
        m_registry->add(record(uuids.last(), 100, 1700000000 - i));
    }
    // A change to a record must not move it to another place.
    m_manager.updateOffset("u3", 10);
    EXPECT_EQ(m_manager.uploads().keys(), uuids);
}

TEST_F(Registry, UpdatesFromAnotherThreadReachListenersQueuedInAttachOrder) {
    m_registry->add(record("u1"));
    QStringList calls;
    bool onGuiThread = true;
    // The name is captured by value because the loop variable is gone by the time the listeners
    // run.
    for (const QString name : {"first", "second", "third"}) {
        m_manager.connectUpdates(&m_gui, [&, name](const UploadMap& uploads) {
            onGuiThread = onGuiThread && QThread::currentThread() == m_gui.thread();
            calls.append(name + ":" + QString::number(uploads.find("u1")->offset));
        });
    }
    std::thread worker([&] {
        m_manager.updateOffset("u1", 40);
        m_manager.updateOffset("u1", 100);
    });
    // Joining first means that both updates have been sent before this thread turns its event
    // loop, so all six calls are still waiting in the queue.
    worker.join();
    EXPECT_TRUE(calls.isEmpty());  // nothing runs on the upload's thread
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 6; }));
    // Two updates to three listeners make six calls. Each listener still sees 40 in the first
    // round although the live map already holds 100: a queued update carries the copy made when it
    // was sent.
    EXPECT_EQ(calls, (QStringList{"first:40", "second:40", "third:40", "first:100", "second:100",
                                  "third:100"}));
    EXPECT_TRUE(onGuiThread);
}

TEST_F(Registry, ListenerNeverSeesAnOlderCopyAfterANewerOne) {
    m_registry->add(record("u1"));
    QList<qint64> seen;
    m_manager.connectUpdates(&m_gui,
                             [&](const UploadMap& u) { seen.append(u.find("u1")->offset); });
    // The thread's copy (offset 40) is queued; the GUI thread's newer one (80) is delivered at
    // once; the queued one arriving afterwards is stale.
    std::thread worker([&] { m_manager.updateOffset("u1", 40); });
    // The join guarantees that the copy with 40 is queued before the newer one is made.
    worker.join();
    m_manager.updateOffset("u1", 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QList<qint64>{80});
}

TEST_F(Registry, EmitSendsACopyOfTheWholeMap) {
    m_registry->add(record("u1"));
    m_registry->add(record("u2"));
    std::optional<UploadMap> got;
    m_manager.connectUpdates(&m_gui, [&](const UploadMap& u) { got = u; });
    m_manager.emitUpdates();
    // Nothing has turned the event loop since the call: on the listener's own thread an update is
    // delivered directly.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->keys(), (QStringList{"u1", "u2"}));
    m_manager.updateOffset("u1", 50);  // the copy does not follow the live map
    ASSERT_EQ(got->keys(), (QStringList{"u1", "u2"}));
    EXPECT_EQ(got->find("u1")->offset, 50);
    got.reset();
    m_manager.emitUpdates();
}

TEST_F(Registry, MemberFunctionsOfAReceiverCanListen) {
    // Plain member functions are enough to listen; the receiver needs no Q_OBJECT macro and no
    // declared slots.
    struct Receiver : QObject {
        QList<qint64> offsets;
        QStringList announced;
        void uploadingProjectsUpdated(const UploadMap& uploads) {
            offsets.append(uploads.find("u1")->offset);
        }
        void notifyNewUpload(const UploadRecord& record) { announced.append(record.uuid); }
    } receiver;
    m_manager.connectUpdates(&receiver, &Receiver::uploadingProjectsUpdated);
    m_manager.connectNew(&receiver, &Receiver::notifyNewUpload);
    // Entering a record sends nothing by itself. The lists checked below hold just the one
    // announcement from emitNew() and the one update from updateOffset().
    m_registry->add(record("u1"));
    m_registry->emitNew(record("u1"));
    m_manager.updateOffset("u1", 60);
    EXPECT_EQ(receiver.offsets, QList<qint64>{60});
    EXPECT_EQ(receiver.announced, QStringList{"u1"});
}

TEST(RegistryLifetime, ANewRunStartsWithAnEmptyMap) {
    RecordingReporter reporter;
    {
        // The map belongs to its manager and goes with it. The second manager shares the reporter,
        // yet it finds no trace of the first one's record.
        UploadingProjects manager(reporter);
        manager.registry().add(record("u1"));
        EXPECT_EQ(manager.uploads().size(), 1);
    }
    UploadingProjects manager(reporter);
    EXPECT_TRUE(manager.uploads().isEmpty());
}

TEST_F(Manager, UploadRunsToTheEndOnItsOwnThread) {
    const Json result =
        startUpload(m_manager, m_server.endpoint().toString(), 40, file(100), m_metadata);
    ASSERT_FALSE(result.contains("error")) << result.dump();
    EXPECT_EQ(result.at("submitted_project_id"), 4800);
    EXPECT_EQ(result.at("id"), 4821);
    const QString uuid = QString::fromStdString(result.at("uuid").get<std::string>());
    ASSERT_TRUE(waitUntil([&] { return statusOf(uuid) == UploadRecord::kUploaded; }));
    EXPECT_EQ(m_server.methods(), "POST HEAD PATCH PATCH PATCH");
    EXPECT_EQ(m_server.data(), std::string(100, 'x'));
}

// The record says "uploaded" only once the endpoint holds the whole file, even when it kept
// only part of a chunk that it accepted.
TEST_F(Manager, UploadedOnlyOnceTheEndpointHoldsEveryByte) {
    // The endpoint accepts the first PATCH of 100 bytes but keeps only 60 of them. The client has
    // to go by the offset it is told, not by what it sent, and send the remaining 40 again.
    m_server.configure([](auto& b) {
        b.shortPatches = 1;
        b.keepOfShort = 60;
    });
    QObject gui;
    QString uuid;
    QList<qint64> offsets;
    QList<size_t> heldWhenUploaded;
    m_manager.connectUpdates(&gui, [&](const UploadMap& uploads) {
        const UploadRecord* r = uploads.find(uuid);
        // Updates that bring no new offset are left out, so the list shows progress only: 60, then
        // 100.
        if (!r || (!offsets.isEmpty() && offsets.last() == r->offset))
            return;
        offsets.append(r->offset);
        // Notes how much the endpoint holds at the moment the listener hears of "uploaded"; a
        // status set too early would put 60 here.
        if (r->status == UploadRecord::kUploaded)
            heldWhenUploaded.append(m_server.data().size());
    });
    const Json result =
        startUpload(m_manager, m_server.endpoint().toString(), 100, file(100), m_metadata);
    uuid = QString::fromStdString(result.at("uuid").get<std::string>());
    ASSERT_TRUE(waitUntil([&] { return statusOf(uuid) == UploadRecord::kUploaded; }));
    ASSERT_TRUE(waitUntil([&] { return !heldWhenUploaded.isEmpty(); }));
    EXPECT_EQ(offsets, (QList<qint64>{60, 100}));
    EXPECT_EQ(heldWhenUploaded, QList<size_t>{100});
    EXPECT_EQ(m_server.data(), std::string(100, 'x'));
}

TEST_F(Manager, EmptyFileEndsUploaded) {
    // With no bytes to send, the offset equals the file size from the start, so the end cannot
    // depend on progress made by a chunk.
    const Json result =
        startUpload(m_manager, m_server.endpoint().toString(), std::nullopt, file(0), m_metadata);
    const QString uuid = QString::fromStdString(result.at("uuid").get<std::string>());
    EXPECT_TRUE(waitUntil([&] { return statusOf(uuid) == UploadRecord::kUploaded; }));
}

TEST_F(Manager, FailedUploadIsReportedAndStaysInTheMapAsError) {
    // A hundred failures outlast the five retries of kQuickRetries, so the upload cannot recover
    // during the test.
    m_server.configure([](auto& b) {
        b.failPatches = 100;
        b.failStatus = 404;
        b.failBody = "gone";
    });
    QObject gui;
    QStringList statuses;
    QString uuid;
    m_manager.connectUpdates(&gui, [&](const UploadMap& uploads) {
        if (const UploadRecord* r = uploads.find(uuid))
            statuses.append(r->status);
    });
    const Json result =
        startUpload(m_manager, m_server.endpoint().toString(), 40, file(100), m_metadata);
    uuid = QString::fromStdString(result.at("uuid").get<std::string>());
    ASSERT_TRUE(waitUntil([&] { return statusOf(uuid) == UploadRecord::kError; }));
    // The record has already changed, but the listener gets its copy through the event loop, hence
    // a second wait. The literal also pins down the text behind kError.
    ASSERT_TRUE(waitUntil([&] { return !statuses.isEmpty() && statuses.last() == "error"; }));
    const UploadMap uploads = m_manager.uploads();
    const UploadRecord* failed = uploads.find(uuid);
    ASSERT_TRUE(failed->exception);
    // Rethrowing is the way to look inside an exception_ptr. An exception of another type would
    // leave the test body, which gtest counts as a failure.
    try {
        std::rethrow_exception(failed->exception);
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.responseContent(), QByteArray("gone"));
    }
    // No chunk was accepted, so the record must not claim any progress.
    EXPECT_EQ(failed->offset, 0);

    // And the crash reporter hears of it, once.
    ASSERT_TRUE(waitUntil([&] { return !m_reporter.failures().empty(); }, 10s));
    // This wait is meant to run out: for 100 ms it gives a second report the chance to appear.
    EXPECT_FALSE(waitUntil([&] { return m_reporter.failures().size() > 1; }, 100ms));
    const std::vector<ExceptionDescription> reported = m_reporter.failures();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].type.toStdString(), "tus::CommunicationError");
    EXPECT_NE(reported[0].value.indexOf(QStringLiteral("404")), -1)
        << reported[0].value.toStdString();
}

TEST_F(Manager, RefusalGivesTheErrorResultWithTheTrimmedBody) {
    m_server.configure([](auto& b) {
        b.createStatus = 413;
        // The spaces and the line end around the text must be gone both from the message and from
        // response_content.
        b.createBody = "   Upload too large: 12 GB over the limit \n";
    });
    const Json result = startUpload(m_manager, m_server.endpoint().toString(), std::nullopt,
                                    file(10), {{"project_id", "4800"}, {"filename", "a.vu3"}});
    // The id was submitted as the text "4800" and comes back as a number. The expected order of
    // the members counts too, as ordered_json compares it.
    EXPECT_EQ(result,
              (Json{{"error", "Could not start upload: Upload too large: 12 GB over the limit"},
                    {"details",
                     {{"status_code", 413},
                      {"response_content", "Upload too large: 12 GB over the limit"},
                      {"submitted_project_id", 4800},
                      {"filename", "a.vu3"}}}}))
        << result.dump();
    EXPECT_TRUE(m_manager.uploads().isEmpty());
}

TEST_F(Manager, RefusalWithoutReadableBodyGivesTheFailuresText) {
    // Bytes that are not valid UTF-8, an empty body and one of white space only: none of them
    // gives the user anything to read.
    const std::pair<int, std::string> cases[] = {
        {500, "\xff\xfe\x80 not text"}, {403, ""}, {502, " \n "}};
    for (const auto& [status, body] : cases) {
        m_server.configure([&](auto& b) {
            b.createStatus = status;
            b.createBody = body;
        });
        const Json result = startUpload(m_manager, m_server.endpoint().toString(), std::nullopt,
                                        file(10), m_metadata);
        // In these cases the failure's own text, with the address and the status, takes the place
        // of the body in both members.
        const std::string text = "Creating the upload at " +
                                 m_server.endpoint().toString().toStdString() +
                                 " failed with HTTP status " + std::to_string(status);
        EXPECT_EQ(result.at("error"), "Could not start upload: " + text);
        EXPECT_EQ(result.at("details").at("status_code"), status);
        EXPECT_EQ(result.at("details").at("response_content"), text);
    }
    EXPECT_TRUE(m_manager.uploads().isEmpty());
}

TEST_F(Manager, UnreachableEndpointGivesTheErrorResultWithoutStatus) {
    QUrl dead;
    {
        // This server lives just long enough to give an address. Once it is destroyed nothing
        // listens there, so the connection fails without any HTTP answer.
        FakeTusServer gone;
        dead = gone.endpoint();
    }
    const Json result = startUpload(m_manager, dead.toString(), std::nullopt, file(10), m_metadata);
    ASSERT_TRUE(result.contains("error"));
    // Null tells "no answer came" apart from a refusal, which carries the endpoint's status.
    EXPECT_TRUE(result.at("details").at("status_code").is_null());
    EXPECT_EQ(result.at("details").at("submitted_project_id"), 4800);
    EXPECT_TRUE(m_manager.uploads().isEmpty());
}

TEST_F(Manager, AddressOfAnotherFormFailsTheStartAsAWhole) {
    // An address without a number in front gives no project id. The creation itself succeeds, yet
    // the start throws instead of returning an error result, and leaves neither a record nor an
    // update behind.
    m_server.configure([](auto& b) { b.location = "/files/a1b2c3"; });
    int updates = 0;
    QObject gui;
    m_manager.connectUpdates(&gui, [&](const UploadMap&) { ++updates; });
    EXPECT_THROW(
        startUpload(m_manager, m_server.endpoint().toString(), std::nullopt, file(10), m_metadata),
        std::invalid_argument);
    EXPECT_TRUE(m_manager.uploads().isEmpty());
    EXPECT_EQ(updates, 0);
}

TEST_F(Manager, MetadataWithoutProjectIdFailsBeforeCreatingAnything) {
    EXPECT_THROW(startUpload(m_manager, m_server.endpoint().toString(), std::nullopt, file(10),
                             {{"filename", "a.vu3"}}),
                 std::invalid_argument);
    // The metadata is checked before the first request, so a bad start leaves no orphaned upload
    // at the endpoint.
    EXPECT_EQ(m_server.methods(), "");
}

TEST(ManagerShutdown, UploadsInFlightAreStoppedWhenTheLastFrontGoes) {
    QTemporaryDir dir;
    const QString path = writeScene(dir);
    ASSERT_FALSE(path.isEmpty());
    FakeTusServer server;
    // PATCH requests stay unanswered, which keeps the uploads in flight until the manager is
    // destroyed.
    server.configure([](auto& b) { b.hangPatches = true; });

    RecordingReporter reporter;
    // Held by pointer so that the test chooses the moment of destruction and can look at the
    // listener afterwards.
    auto manager = std::make_unique<UploadingProjects>(reporter, kQuickRetries);
    bool failureReported = false;
    QObject gui;
    manager->connectUpdates(&gui, [&](const UploadMap& uploads) {
        failureReported = failureReported || uploads.begin()->status == UploadRecord::kError;
    });
    for (int i = 0; i < 3; ++i) {
        const Json result = startUpload(*manager, server.endpoint().toString(), 40, path,
                                        {{"project_id", 1}, {"filename", "a.vu3"}});
        ASSERT_FALSE(result.contains("error"));
    }
    // Waits until all three uploads have a request pending at the endpoint, the state in which
    // stopping them is hardest. The requests are copied first, so that begin() and end() belong to
    // the same list.
    ASSERT_TRUE(waitUntil([&] {
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.method == "PATCH"; }) == 3;
    }));
    QElapsedTimer timer;
    timer.start();
    manager.reset();  // the threads are stopped and joined, nothing is reported as a failure
    // A loose bound, there to show that the threads are interrupted and not left waiting for
    // answers that will not come.
    EXPECT_LT(timer.elapsed(), 10000);
    // A failure sent during the shutdown could still be queued for gui; it is delivered here,
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(failureReported);
}

TEST(ManagerSilentEndpoint, CallerRunsOnWhileTheCreationWaitsAndTheStartTimesOut) {
    QTemporaryDir dir;
    const QString path = writeScene(dir);
    ASSERT_FALSE(path.isEmpty());
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    const QUrl endpoint = silent.url("/files");

    RecordingReporter reporter;
    // The third value is the time without any data moving after which a request is given up. One
    // second leaves room to watch the caller's event loop and still ends the test soon.
    UploadingProjects manager(reporter, tus::RetryPolicy{5, 10ms, 1000ms});
    QObject caller;
    std::optional<UploadStart> start;
    int updates = 0;
    manager.connectUpdates(&caller, [&](const UploadMap&) { ++updates; });
    manager.newUpload(endpoint.toString(), std::nullopt, path,
                      {{"project_id", 4800}, {"filename", "scene.vu3"}}, &caller,
                      [&](const UploadStart& s) { start = s; });
    EXPECT_FALSE(start) << "the start was decided inside the call";

    // The caller's thread goes on turning its event loop: its timer fires while the endpoint
    // holds the creation's POST unanswered.
    int ticksWhileHeld = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Ticks count only between the arrival of the POST at the server and the outcome. A
        // blocked thread would count none; a free one has time for about 50 in the second of
        // waiting, so the five required below are a loose floor.
        if (silent.received().startsWith("POST /files") && !start)
            ++ticksWhileHeld;
    });
    ticker.start(20);
    ASSERT_TRUE(waitUntil([&] { return start.has_value(); }, 30s));
    EXPECT_GE(ticksWhileHeld, 5);

    // ok() says that the start ended with a result and not with an exception. That result can
    // still be an error, as it is here.
    ASSERT_TRUE(start->ok());
    const std::string text = "Creating the upload at " + endpoint.toString().toStdString() +
                             " failed: no data moved for 1 s";
    EXPECT_EQ(start->get().toJson(), (Json{{"error", "Could not start upload: " + text},
                                           {"details",
                                            {{"status_code", nullptr},
                                             {"response_content", text},
                                             {"submitted_project_id", 4800},
                                             {"filename", "scene.vu3"}}}}))
        << start->get().toJson().dump();
    EXPECT_TRUE(manager.uploads().isEmpty());
    EXPECT_EQ(updates, 0);
}

TEST(ManagerSilentEndpoint, StartStillWaitingWhenTheManagerGoesEndsWithoutAnOutcome) {
    QTemporaryDir dir;
    const QString path = writeScene(dir);
    ASSERT_FALSE(path.isEmpty());
    SilentServer silent;

    RecordingReporter reporter;
    auto manager = std::make_unique<UploadingProjects>(reporter);
    QObject caller;
    bool decided = false;
    manager->newUpload(silent.url("/files").toString(), std::nullopt, path,
                       {{"project_id", 1}, {"filename", "a.vu3"}}, &caller,
                       [&](const UploadStart&) { decided = true; });
    // Makes sure that the creation is really waiting for its answer when the manager goes, and not
    // merely about to begin.
    ASSERT_TRUE(waitUntil([&] { return silent.received().startsWith("POST /files"); }));
    manager.reset();  // its creation is dropped and its thread joined
    // An outcome queued during the destruction would be delivered here and set the flag.
    QCoreApplication::processEvents();
    EXPECT_FALSE(decided);
    EXPECT_TRUE(reporter.failures().empty());
}

TEST_F(Manager, EveryOutcomeOfAStartArrivesAfterTheCallHasReturned) {
    // Bad metadata could be rejected without any network traffic, and is the case most likely to
    // be decided inside the call. It too must arrive later, so a caller can rely on one order for
    // all outcomes.
    const std::pair<QString, Json> cases[] = {
        {"accepted", m_metadata},
        {"refused by the endpoint", m_metadata},
        {"bad metadata", Json{{"filename", "a.vu3"}}},
    };
    for (const auto& [name, metadata] : cases) {
        m_server.configure([&, name = name](auto& b) {
            if (name == "refused by the endpoint")
                b.createStatus = 500;
        });
        QObject caller;
        std::optional<UploadStart> start;
        m_manager.newUpload(m_server.endpoint().toString(), std::nullopt, file(10), metadata,
                            &caller, [&](const UploadStart& s) { start = s; });
        EXPECT_FALSE(start) << name.toStdString();
        EXPECT_TRUE(waitUntil([&] { return start.has_value(); })) << name.toStdString();
    }
}

TEST_F(Manager, NoOutcomeReachesACallerThatHasGone) {
    // Declared outside the block, so that it outlives the caller and can be checked once the
    // upload has ended.
    std::optional<UploadStart> start;
    {
        QObject caller;
        m_manager.newUpload(m_server.endpoint().toString(), std::nullopt, file(10), m_metadata,
                            &caller, [&](const UploadStart& s) { start = s; });
    }
    // The upload itself goes on.
    ASSERT_TRUE(waitUntil([&] {
        const UploadMap uploads = m_manager.uploads();
        // The size is tested first, as begin() may only be read once there is a record.
        return uploads.size() == 1 && uploads.begin()->status == UploadRecord::kUploaded;
    }));
    EXPECT_FALSE(start);
}

// The end of an account's session: its uploads stop as at the client's end (joined, nothing
// reported as a failure), the listeners get the empty map, and a later upload is listed alone.
TEST_F(Manager, ClearingStopsTheUploadsAndEmptiesTheMap) {
    m_server.configure([](auto& b) { b.hangPatches = true; });
    std::vector<int> sizes;
    QObject gui;
    m_manager.connectUpdates(&gui, [&](const UploadMap& uploads) {
        // Each update's size is noted, so that the arrival of the empty map can be recognised
        // below by a last entry of 0.
        sizes.push_back(uploads.size());
        for (const UploadRecord& r : uploads)
            EXPECT_NE(r.status, UploadRecord::kError) << r.uuid.toStdString();
    });
    const QString path = file(100);
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(startUpload(m_manager, m_server.endpoint().toString(), 40, path, m_metadata)
                         .contains("error"));
    // Both uploads must have a PATCH pending, so that clear() has running requests to stop.
    ASSERT_TRUE(waitUntil([&] {
        const auto requests = m_server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.method == "PATCH"; }) == 2;
    }));
    ASSERT_EQ(m_manager.uploads().size(), 2);

    QElapsedTimer timer;
    timer.start();
    m_manager.clear();
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(m_manager.uploads().isEmpty());
    // The upload threads are children of the registry. None may be left when clear() returns,
    // which shows that they have ended and are not just told to stop.
    EXPECT_TRUE(m_manager.registry().findChildren<UploadThread*>().isEmpty());
    // The map is already empty at this point; this waits for the listeners to be told so.
    ASSERT_TRUE(waitUntil([&] { return !sizes.empty() && sizes.back() == 0; }));
    EXPECT_TRUE(m_reporter.failures().empty());

    // The same manager must be usable after the clear, so the endpoint answers again for the next
    // upload.
    m_server.configure([](auto& b) { b.hangPatches = false; });
    const Json next = startUpload(m_manager, m_server.endpoint().toString(), 40, path,
                                  {{"project_id", 4800}, {"filename", "next.vu3"}});
    ASSERT_FALSE(next.contains("error")) << next.dump();
    const UploadMap uploads = m_manager.uploads();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads.begin()->filename, QStringLiteral("next.vu3"));
}

// A start whose creation is under way when the session ends belongs to the account that asked:
// it is answered with an error result, stopped, and never listed.
TEST_F(Manager, AStartCreatedAfterTheClearIsRefusedAndNeverListed) {
    QObject caller;
    std::optional<UploadStart> start;
    int updates = 0;
    m_manager.connectUpdates(&caller, [&](const UploadMap&) { ++updates; });
    m_manager.newUpload(m_server.endpoint().toString(), 40, file(100), m_metadata, &caller,
                        [&](const UploadStart& s) { start = s; });
    // The outcome reaches this thread through its event loop, which has not run since newUpload,
    // so the clear comes first however fast the endpoint answers.
    m_manager.clear();  // before the creation's outcome can arrive on this thread
    ASSERT_TRUE(waitUntil([&] { return start.has_value(); }));
    // The caller gets a result it can show, not an exception, although the endpoint did create the
    // upload.
    ASSERT_TRUE(start->ok());
    const std::string text = "TARVOSync was logged out while the upload was created";
    EXPECT_EQ(start->get().toJson(), (Json{{"error", "Could not start upload: " + text},
                                           {"details",
                                            {{"status_code", nullptr},
                                             {"response_content", text},
                                             {"submitted_project_id", 4800},
                                             {"filename", "scene.vu3"}}}}))
        << start->get().toJson().dump();
    EXPECT_TRUE(m_manager.uploads().isEmpty());
    // The thread of the refused start may still be ending when the answer arrives, so its removal
    // is waited for separately.
    ASSERT_TRUE(
        waitUntil([&] { return m_manager.registry().findChildren<UploadThread*>().isEmpty(); }));
    // The condition is never true, so this simply turns the event loop for 200 ms, time in which a
    // PATCH sent by mistake would reach the server.
    waitUntil([] { return false; }, 200ms);      // nothing more is sent
    EXPECT_EQ(m_server.methods(), "POST HEAD");  // created, and no byte sent
    EXPECT_TRUE(m_reporter.failures().empty());
}
