// The client's services against the demo farm, the way the dashboard wires them: the web API
// client and poller, the plugin bridge with its request methods (driven by the plugin
// stand-in farm/plugin.js), the tus uploads and the real downloader. What the farm answers must
// be what the client accepts, and what the client sends must be what the farm accepts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

#include "base/resources.h"
#include "bridgestack.h"
#include "demofarm.h"
#include "downloads/downloaders.h"
#include "downloads/downloadgraber.h"
#include "hostpeer.h"
#include "hostprocess.h"
#include "webapi/downloadableprojects.h"
#include "webapi/swebclient.h"

namespace {

using bridgetest::readFile;
using bridgetest::waitUntil;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Every file below dir, as paths relative to it.
QStringList filesBelow(const QString& dir) {
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!QFileInfo(path).fileName().startsWith('.'))
            files << QDir(dir).relativeFilePath(path);
    }
    files.sort();
    return files;
}

struct PluginRun {
    int exitCode = -1;
    QByteArray answer;
    QByteArray log;
};

class FarmServicesTest : public ::testing::Test, protected bridgetest::BridgeStack {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        farm = std::make_unique<DemoFarm>(dir.filePath(QStringLiteral("farm")));
        ASSERT_TRUE(farm->start({QStringLiteral("--folder"), QStringLiteral("unused=1x1KiB"),
                                 QStringLiteral("--frames"), QStringLiteral("3"),
                                 QStringLiteral("--frame-seconds"), QStringLiteral("0.3"),
                                 QStringLiteral("--frame-size"), QStringLiteral("96KiB"),
                                 QStringLiteral("--safe"), QStringLiteral("20")}))
            << farm->log().toStdString();
        sweb = std::make_unique<SwebClient>(farm->key(), farm->swebUrl(), reporter);
        poller = std::make_unique<DownloadableProjects>(*sweb, reporter);
        // As the main window does: the account's e-mail goes with projects created for plugins.
        poller->connectResults(poller.get(), [this](const PollResult& r) {
            results.push_back(r);
            if (!r.hasError())
                sweb->setDefaultEmail(r.answer()->account.value().email);
        });
        pollOnce();
        ASSERT_EQ(results.size(), 1u);
        ASSERT_FALSE(results.front().hasError()) << results.front().errorMessage().toStdString();
        startBridge(*sweb, dir.filePath(QStringLiteral("settings.ini")),
                    dir.filePath(QStringLiteral("projects")), QStringLiteral("0.1.0"));
    }

    void TearDown() override {
        downloaders.reset();  // the downloaders end before the farm
        stopBridge();
        farm->stop();
        // The services catch what goes wrong and report it: against a working farm, anything
        // reported is a fault (the reporter itself fails the test on a failure handed on).
        for (const ExceptionDescription& failure : reporter.failures())
            ADD_FAILURE() << "reported: " << failure.type.toStdString() << ": "
                          << failure.value.toStdString();
    }

    // Runs farm/plugin.js against the bridge while the event loop serves it.
    PluginRun plugin(const QStringList& arguments) {
        QStringList command{QStringLiteral(TARVO_TEST_SOURCE_DIR "/farm/plugin.js"),
                            QStringLiteral("--port"), QString::number(server->serverPort())};
#ifdef Q_OS_WIN
        // It runs on the host: the scene it writes (--out, a path of the host) is named to the
        // client as wine names it.
        command << QStringLiteral("--windows-paths");
#endif
        HostProcess process(HostProcess::Errors::Kept);
        EXPECT_TRUE(process.start(hostpeer::nodeExecutable(), command + arguments))
            << process.error().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !process.isRunning(); }, 120s));
        return {process.exitCode(), process.readAll().trimmed(), process.readAllErrors()};
    }

    // A poll and its result.
    void pollOnce() {
        poller->refresh();
        EXPECT_TRUE(waitUntil([&] { return !poller->isPolling(); }));
    }

    // The answer of a new poll, or null.
    const DownloadableAnswer* poll() {
        pollOnce();
        if (results.empty())
            return nullptr;
        const PollResult& result = results.back();
        EXPECT_FALSE(result.hasError()) << result.errorMessage().toStdString();
        return result.answer();
    }

    std::optional<ProjectRecord> listedProject(qint64 id) {
        const DownloadableAnswer* answer = poll();
        if (!answer)
            return std::nullopt;
        for (const AnswerPart<ProjectRecord>& p : answer->projects.value().records)
            if (p.value().id == id)
                return p.value();
        return std::nullopt;
    }

    QTemporaryDir dir;
    std::unique_ptr<DemoFarm> farm;
    std::unique_ptr<SwebClient> sweb;
    std::unique_ptr<DownloadableProjects> poller;
    std::vector<PollResult> results;
    const FolderResources graberResources{
        {QStringLiteral(TARVO_TEST_BINARY_DIR "/downloader/cmd/graber")}};
    std::unique_ptr<Downloaders> downloaders;
};

// A scene sent by the plugin is uploaded, checked by the farm, rendered, listed with the
// download setting the plugin asked for, and downloaded by the real downloader to the byte.
TEST_F(FarmServicesTest, PluginSceneIsUploadedRenderedListedAndDownloaded) {
    const QString frames = dir.filePath(QStringLiteral("frames"));
    const PluginRun run = plugin({QStringLiteral("create"), QStringLiteral("--out"),
                                  hostpeer::hostPath(dir.filePath(QStringLiteral("scenes"))),
                                  QStringLiteral("--size"), QStringLiteral("700KiB"),
                                  QStringLiteral("--local-folder"), frames});
    ASSERT_EQ(run.exitCode, 0) << run.log.toStdString() << run.answer.toStdString();
    const Json record = Json::parse(run.answer.toStdString());
    EXPECT_EQ(record.at("status"), "uploading");
    EXPECT_EQ(record.at("filename"), "Forest_Flyth_Camer_B.vu3");
    const qint64 id = record.at("id").get<qint64>();
    EXPECT_EQ(record.at("submitted_project_id").get<qint64>(), id);

    // The upload completes, and the farm finds the archive whole.
    ASSERT_TRUE(waitUploaded(record));
    ASSERT_TRUE(waitUntil([&] { return farm->log().contains("checked byte for byte"); }))
        << farm->log().toStdString();
    QString storedFile;
    for (const QString& name :
         QDir(farm->uploads()).entryList({QString::number(id) + "-*"}, QDir::Files))
        if (!name.endsWith(QLatin1String(".json")))
            storedFile = QDir(farm->uploads()).filePath(name);
    ASSERT_FALSE(storedFile.isEmpty());
    EXPECT_TRUE(readFile(storedFile) ==
                readFile(dir.filePath(QStringLiteral("scenes/Forest Flythrough Camera B.vu3"))));

    // The plugin's download block became the project's own setting.
    ASSERT_TRUE(settings->hasSaved(id));
    EXPECT_EQ(settings->getOrDefault(id, {}).localFolder(), frames);

    // Listed once it has frames, then finished with its cost taken from the safe.
    std::optional<ProjectRecord> project;
    ASSERT_TRUE(waitUntil([&] {
        project = listedProject(id);
        return project && project->status == "finished";
    }));
    EXPECT_EQ(project->filename, "Forest_Flyth_Camer_B.vu3");
    EXPECT_DOUBLE_EQ(project->safeAmount, 1.5);
    EXPECT_DOUBLE_EQ(results.back().answer()->account.value().safe.value().amount, 18.5);

    // The run's downloaders start it as soon as it is listed, since the plugin recorded its
    // download settings; the downloader fetches the project's folders.
    downloaders = std::make_unique<Downloaders>(graberResources, *settings, reporter);
    downloaders->merge(results.back());
    ASSERT_TRUE(downloaders->isRunning(id));
    // The remote folders are mirrored side by side into the local folder.
    QMap<QString, QString> remote;  // local relative path -> the farm's file
    for (const QString& name : project->downloadFolders) {
        for (const QString& file : filesBelow(farm->root() + "/dl/" + name))
            remote.insert(file, farm->root() + "/dl/" + name + '/' + file);
    }
    ASSERT_EQ(remote.size(), 6);  // three frames and their previews
    ASSERT_TRUE(waitUntil([&] { return filesBelow(frames) == remote.keys(); }))
        << filesBelow(frames).join(' ').toStdString();
    ASSERT_TRUE(waitUntil([&] { return !downloaders->graber(id)->isRunning(); }));
    for (auto it = remote.cbegin(); it != remote.cend(); ++it)
        EXPECT_TRUE(readFile(frames + '/' + it.key()) == readFile(it.value()))
            << it.key().toStdString();
}

// The other request methods and the older form, through the bridge to the farm.
TEST_F(FarmServicesTest, ExistingProjectLegacyRequestAndWebApiPassThrough) {
    const PluginRun first = plugin({QStringLiteral("create"), QStringLiteral("--out"),
                                    hostpeer::hostPath(dir.filePath(QStringLiteral("a"))),
                                    QStringLiteral("--size"), QStringLiteral("64KiB")});
    ASSERT_EQ(first.exitCode, 0) << first.log.toStdString();
    const qint64 id = Json::parse(first.answer.toStdString()).at("id").get<qint64>();
    EXPECT_FALSE(settings->hasSaved(id));  // no download block

    // A second scene for the project once it has finished rendering.
    const QStringList existing{QStringLiteral("existing"),
                               QStringLiteral("--project"),
                               QString::number(id),
                               QStringLiteral("--out"),
                               hostpeer::hostPath(dir.filePath(QStringLiteral("b"))),
                               QStringLiteral("--size"),
                               QStringLiteral("64KiB"),
                               QStringLiteral("--download")};
    ASSERT_TRUE(waitUntil([&] {
        const auto p = listedProject(id);
        return p && p->status == "finished";
    }));
    const PluginRun second = plugin(existing);
    ASSERT_EQ(second.exitCode, 0) << second.log.toStdString() << second.answer.toStdString();
    EXPECT_EQ(Json::parse(second.answer.toStdString()).at("id").get<qint64>(), id);
    EXPECT_TRUE(settings->hasSaved(id));

    const PluginRun legacy =
        plugin({QStringLiteral("legacy"), QStringLiteral("--out"),
                hostpeer::hostPath(dir.filePath(QStringLiteral("c"))), QStringLiteral("--size"),
                QStringLiteral("64KiB"), QStringLiteral("--start-sync")});
    ASSERT_EQ(legacy.exitCode, 0) << legacy.log.toStdString() << legacy.answer.toStdString();
    const qint64 legacyId = Json::parse(legacy.answer.toStdString()).at("id").get<qint64>();
    EXPECT_EQ(legacyId, id + 1);
    EXPECT_TRUE(settings->hasSaved(legacyId));

    // sweb_get_json answers what the poller receives (the safe may move between the two).
    const PluginRun get =
        plugin({QStringLiteral("get"), QStringLiteral("api/projects/downloadable?secure")});
    ASSERT_EQ(get.exitCode, 0);
    const Json passed = Json::parse(get.answer.toStdString());
    const DownloadableAnswer* polled = poll();
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(passed.at("urls").at("project").get<std::string>(),
              polled->projectPageTemplate.value().toStdString());
    EXPECT_EQ(passed.at("urls").at("download").get<std::string>(),
              polled->downloadUrl.value().toStdString());
    EXPECT_EQ(passed.at("urls").at("refill").get<std::string>(),
              polled->account.value().safe.value().refillUrl.toStdString());
    EXPECT_EQ(passed.at("account").at("email"), "artist@demo.tarvo.test");
}

// The farm's refusals reach the plugin as the client words them.
TEST_F(FarmServicesTest, RefusalsReachThePluginAsTheClientWordsThem) {
    struct Case {
        QStringList arguments;
        std::string error;
    };
    const QStringList scene{QStringLiteral("--out"),
                            hostpeer::hostPath(dir.filePath(QStringLiteral("r"))),
                            QStringLiteral("--size"), QStringLiteral("16KiB")};
    const std::vector<Case> cases = {
        {QStringList{QStringLiteral("create"), QStringLiteral("--no-disclaimer")} + scene,
         "The disclaimer must be accepted."},
        {QStringList{QStringLiteral("create"), QStringLiteral("--renderer"), QStringLiteral("42"),
                     QStringLiteral("--email"), QStringLiteral("not-an-address")} +
             scene,
         "The selected renderer id is invalid.: The email must be a valid email address."},
        {QStringList{QStringLiteral("existing"), QStringLiteral("--project"),
                     QStringLiteral("999999")} +
             scene,
         "No project 999999 in this account."},
    };
    for (const Case& c : cases) {
        const PluginRun run = plugin(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments.join(' ').toStdString();
        const Json answer = Json::parse(run.answer.toStdString());
        EXPECT_EQ(answer.at("error"), c.error) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(answer.contains("details")) << c.arguments.join(' ').toStdString();
    }

    // A wrong key and an empty safe are the client's own texts.
    sweb->setApiKey(QStringLiteral("not-the-key"));
    const PluginRun refused = plugin(QStringList{QStringLiteral("create")} + scene);
    EXPECT_EQ(Json::parse(refused.answer.toStdString()),
              Json({{"error", "Your API Key is incorrect"}}));
    pollOnce();
    ASSERT_FALSE(results.empty());
    EXPECT_TRUE(results.back().isInvalidKey());
    EXPECT_FALSE(poller->pollTimer().isActive());
    // The refused key is reported, and nothing else.
    const std::vector<std::string> reported = reporter.messages();
    EXPECT_FALSE(reported.empty());
    for (const std::string& message : reported)
        EXPECT_EQ(message, "Your API Key is incorrect");
    reporter.clear();
}

TEST_F(FarmServicesTest, LowSafeIsTheClientsEmptySafeText) {
    farm->stop();
    farm = std::make_unique<DemoFarm>(dir.filePath(QStringLiteral("poor")));
    ASSERT_TRUE(farm->start({QStringLiteral("--folder"), QStringLiteral("unused=1x1KiB"),
                             QStringLiteral("--safe"), QStringLiteral("0.4")}));
    SwebClient poorSweb(farm->key(), farm->swebUrl(), reporter);
    poorSweb.setDefaultEmail(QStringLiteral("artist@demo.tarvo.test"));
    handler = std::make_unique<JsonHandler>(poorSweb, *uploads, *settings, QStringLiteral("0.1.0"));
    const PluginRun run = plugin({QStringLiteral("create"), QStringLiteral("--out"),
                                  hostpeer::hostPath(dir.filePath(QStringLiteral("p"))),
                                  QStringLiteral("--size"), QStringLiteral("16KiB")});
    EXPECT_EQ(Json::parse(run.answer.toStdString()), Json({{"error", "Your safe is too low"}}));
    handler.reset();
    EXPECT_EQ(reporter.messages(), std::vector<std::string>{"Your safe is too low"});
    reporter.clear();
}

}  // namespace
