// The services of a run without a window: what ends with an account's session.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "account/session.h"
#include "app/clientservices.h"
#include "downloads/downloaders.h"
#include "downloads/downloadgraber.h"
#include "downloads/downloadsettings.h"
#include "fakewebapi.h"
#include "graberstandins.h"
#include "memorycredentialstore.h"
#include "processprobe.h"
#include "recordingreporter.h"
#include "uploads/uploadingprojects.h"
#include "uploads/uploadregistry.h"
#include "webapi/downloadableprojects.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using testsupport::waitFor;

// Builds the farm's answer for one account. The ids {11, 12} give two projects in progress,
// scene_11.vu3 and scene_12.vu3, each with one download folder; different ids let the test tell
// whose list a service holds.
Json accountAnswer(const std::string& email, std::initializer_list<qint64> ids) {
    // Made an array explicitly: a default Json is null, and would stay null for an account without
    // projects.
    Json projects = Json::array();
    for (const qint64 id : ids)
        projects.push_back({{"id", id},
                            {"filename", "scene_" + std::to_string(id) + ".vu3"},
                            {"status", "inprogress"},
                            {"rendered_for_sec", nullptr},
                            {"safe_amount", 1.5},
                            {"authorization", "Bearer t"},
                            {"download_folders", Json::array({{{"name", "frames"}}})}});
    return {{"account", {{"email", email}, {"id", 1}, {"safe", 10}}},
            {"urls",
             {{"refill", "https://farm.example/refill"},
              {"project", "https://farm.example/app/projects/:id"},
              {"download", "http://127.0.0.1:9/dl/:folder"}}},
            {"projects", projects}};
}

// The pids of the stand-in downloaders started so far.
std::vector<qint64> startedPids(const QString& runsFile) {
    std::vector<qint64> pids;
    QFile runs(runsFile);
    if (!runs.open(QIODevice::ReadOnly))
        return pids;
    // Each run is one JSON object on a line of its own; the piece after the last newline is empty
    // and skipped.
    for (const QByteArray& line : runs.readAll().split('\n'))
        if (!line.isEmpty())
            pids.push_back(Json::parse(line.toStdString()).at("pid").get<qint64>());
    return pids;
}

}  // namespace

// A logout, or a key the farm refuses, ends the account's work: its downloaders stop and its
// projects and uploads leave the lists; the next account starts with lists of its own, its
// first list merged as a run's first.
TEST(ClientServicesTest, TheEndOfASessionEndsTheAccountsWork) {
    // Both passes build everything anew and differ only in how the session ends, so the same
    // expectations hold for either way.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "a refused key" : "a logout");
        QTemporaryDir dir;
        // Set before the services exist, because a child process takes its environment from this
        // one when it starts. The paths lie in this pass's own directory, so the runs of the other
        // pass are not counted.
        qputenv("FAKE_GRABER_RECORD", dir.filePath("runs").toUtf8());
        qputenv("FAKE_GRABER_SCRIPT", dir.filePath("script").toUtf8());
        QFile script(dir.filePath("script"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("sleep 60000\n");
        script.close();

        // 0: the first account's list, 1: a refusal, 2: the next account's list.
        std::atomic<int> farm{0};
        FakeWebApi api("http://127.0.0.1:9/files");
        // Reads farm at each request, so storing a new number changes the next answer without
        // replacing the handler.
        api.onGet([&farm](const FakeWebApi::Seen&) {
            switch (farm.load()) {
                case 0:
                    return FakeWebApi::Answer{200, accountAnswer("a@example.com", {11, 12}).dump()};
                case 1:
                    return FakeWebApi::Answer{401, R"({"message":"no"})"};
                default:
                    return FakeWebApi::Answer{200, accountAnswer("b@example.com", {21}).dump()};
            }
        });
        testsupport::GraberResource graber(QStringLiteral(FAKE_GRABER_PATH));
        RecordingReporter reporter;
        ClientServices::Options options;
        options.credentialStore = std::make_unique<MemoryCredentialStore>();
        options.swebUrl = api.baseUrl();
        // Long enough that no periodic poll falls into the test; the refusal is fetched by an
        // explicit refresh() instead.
        options.poller.pollInterval = 1h;
        options.bridgePort = 0;
        // Declared after the fake farm, the graber and the reporter it is built on, so it is
        // destroyed before them.
        ClientServices services(graber, reporter, std::move(options));
        services.downloadSettings().setLocalFolder(dir.filePath("projects"));
        // Switched on so that project 21 staying idle later shows the rule for a first list, not a
        // disabled setting.
        services.downloadSettings().setAutoDownloadNewProject(true);
        for (const qint64 id : {11, 12})  // as a plugin's upload records them: they start at once
            services.downloadSettings().set(
                id, DownloadSetting(dir.filePath(QString::number(id)), QString(), QString()));
        std::vector<int> uploadLists;
        QObject view;
        // Records the size of each announced list, so back() is what a view was last told.
        services.uploads().connectUpdates(
            &view, [&](const UploadMap& uploads) { uploadLists.push_back(uploads.size()); });

        Session& session = services.session();
        session.login(QStringLiteral("key-a"));
        ASSERT_TRUE(waitFor([&] { return session.isLoggedIn(); }));
        ASSERT_TRUE(waitFor([&] { return startedPids(dir.filePath("runs")).size() == 2; }));
        // Kept from while both downloaders run, to look for the same processes after the session
        // has ended.
        const std::vector<qint64> pids = startedPids(dir.filePath("runs"));
        UploadRecord upload;
        upload.uuid = QStringLiteral("0b6f6a8e-upload-of-a");
        upload.id = 11;
        upload.filename = QStringLiteral("scene_of_a.vu3");
        upload.fileSize = 100;
        services.uploads().registry().add(upload);
        services.uploads().emitUpdates();
        // Waits until the view has seen one upload, so that the later 0 is a real change. The
        // emptiness test comes first because back() needs an element.
        ASSERT_TRUE(waitFor([&] { return !uploadLists.empty() && uploadLists.back() == 1; }));

        if (refused) {
            farm = 1;
            services.projects().refresh();
            ASSERT_TRUE(waitFor([&] { return !session.isLoggedIn(); }));
        } else {
            session.logout();
        }
        // Checked without waiting: the downloaders must already be gone when the session counts as
        // ended, not some time after.
        for (const qint64 pid : pids)
            EXPECT_FALSE(processRuns(pid)) << pid;
        EXPECT_TRUE(services.downloaders().projectIds().empty());
        EXPECT_TRUE(services.uploads().uploads().isEmpty());
        // The lists themselves are empty at once, while the announcement to views may still be on
        // its way.
        ASSERT_TRUE(waitFor([&] { return uploadLists.back() == 0; }));

        // Changed before the login, so that the second account's first poll already gets its own
        // list.
        farm = 2;
        session.login(QStringLiteral("key-b"));
        ASSERT_TRUE(waitFor([&] { return session.isLoggedIn(); }));
        EXPECT_EQ(services.downloaders().projectIds(), (std::vector<qint64>{21}));
        EXPECT_FALSE(services.downloaders().graber(21)->isRunning())
            << "a first list: auto-download waits for a project new to a later one";
        EXPECT_TRUE(services.uploads().uploads().isEmpty());
        // Still the two runs of the first account: no downloader was started for project 21.
        EXPECT_EQ(startedPids(dir.filePath("runs")).size(), 2u);
        qunsetenv("FAKE_GRABER_RECORD");
        qunsetenv("FAKE_GRABER_SCRIPT");
    }
}
