#include "bridge/jsonhandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTimer>

#include "bridgefixture.h"
#include "downloads/downloaders.h"
#include "graberstandins.h"
#include "releasedfifo.h"
#include "silentserver.h"
#include "webapi/pollresult.h"

using nlohmann::ordered_json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

using namespace bridgetest;

TEST_F(BridgeTest, CreateAndUploadWithoutDownloadBlock) {
    const QString path = archive(QStringLiteral("city.vu3"));
    const ordered_json answer =
        ask({{"method", "create_and_upload"},
             {"sweb", {{"renderer_id", 3}, {"name", "City"}}},
             {"upload", {{"file_path", path.toStdString()}, {"filename", "City Night.vu3"}}}});
    // An error answer has to end the test here: the reads below use operator[] on a const object,
    // which nlohmann leaves undefined for a missing key.
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    // ordered_json iterates in the order of the text, so collecting the keys checks the order of
    // the answer's members as well as their presence.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items())
        keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("status", "submitted_project_id", "id", "filename",
                                             "file_size", "offset", "uuid", "created_at"));
    EXPECT_EQ(answer["status"], "uploading");
    EXPECT_EQ(answer["id"], 4821);
    EXPECT_EQ(answer["submitted_project_id"], 4821);
    // The name asked for was "City Night.vu3"; the answer carries the name as it was uploaded,
    // with "_" for the space.
    EXPECT_EQ(answer["filename"], "City_Night.vu3");
    EXPECT_EQ(answer["file_size"], 200000);

    // The sweb block goes to the web API with its members in their order, and the bridge appends
    // the email, which the plugin did not send.
    ASSERT_EQ(web->createdProjects().size(), 1u);
    EXPECT_EQ(web->createdProjects()[0].dump(),
              R"({"renderer_id":3,"name":"City","email":"artist@example.com"})");
    // The id in the path comes from the creation's answer, and the query already has the shortened
    // name, so creation and shortening must both precede validation.
    EXPECT_THAT(
        web->validations(),
        ::testing::ElementsAre("/sweb/api/projects/4821/validate-upload?filename=City_Night.vu3"));
    // An upload alone stores nothing: without a download block the project has no setting of its
    // own.
    EXPECT_FALSE(settings->hasSaved(4821));
    expectUploaded(answer, path, "City_Night.vu3");
}

// One download block and the setting it should lead to. GIVEN in the block is a placeholder for a
// folder path known only at run time.
struct DownloadCase {
    const char* block;
    enum { Default, Given } folder;
    const char* filter;
    const char* remoteSubfolder;
};

TEST_F(BridgeTest, DownloadBlockRecordsTheSettingsOfTheUploadedProject) {
    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    const QString given = dir.filePath(QStringLiteral("mine"));
    // A member left out takes the default, while an empty or null one is a choice: it clears the
    // filter and the remote subfolder. The local folder differs, since empty or null there still
    // gives the default folder. So {} yields "*.exr" and "beauty", but the row of empty strings
    // yields two empty values.
    const std::vector<DownloadCase> cases = {
        {"{}", DownloadCase::Default, "*.exr", "beauty"},
        {R"({"local_folder":"","filter":"","remote_subfolder":""})", DownloadCase::Default, "", ""},
        {R"({"local_folder":null,"filter":null,"remote_subfolder":null})", DownloadCase::Default,
         "", ""},
        {R"({"local_folder":"GIVEN","filter":"*.png"})", DownloadCase::Given, "*.png", "beauty"},
        {R"({"remote_subfolder":"shots/a"})", DownloadCase::Default, "*.exr", "shots/a"},
    };
    // Each round creates another project, so the expected id moves on with the loop: 4821 for the
    // first row, 4825 for the fifth.
    qint64 project = 4821;
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.block);
        std::string block = c.block;
        if (const auto at = block.find("GIVEN"); at != std::string::npos) {
            block.replace(at, 5, given.toStdString());
        }
        const ordered_json answer =
            ask({{"method", "create_and_upload"},
                 {"sweb", ordered_json::object()},
                 {"upload", {{"file_path", path.toStdString()}, {"filename", "Shot 1.vu3"}}},
                 {"download", ordered_json::parse(block)}});
        // value() gives 0 when there is no id, so an error answer fails here with its text instead
        // of throwing.
        ASSERT_EQ(answer.value("id", 0), project) << answer.dump();
        ASSERT_TRUE(settings->hasSaved(project));
        // Settings are looked up with the shortened name: "Shot 1.vu3" was asked for, "Shot_1.vu3"
        // is what the project is known by.
        const DownloadSetting saved = settings->getSaved(project, QStringLiteral("Shot_1.vu3"));
        const QString folder =
            c.folder == DownloadCase::Given
                ? given
                : settings->defaultSetting(project, QStringLiteral("Shot_1.vu3")).localFolder();
        EXPECT_EQ(saved, DownloadSetting(folder, QString::fromUtf8(c.filter),
                                         QString::fromUtf8(c.remoteSubfolder)));
        ++project;
    }
}

// Gaps in a block are filled from the project's stored setting if it has one, not from the
// defaults. Here only the filter is named, so "*.jpg" becomes empty while "/own" and "cam" stay.
TEST_F(BridgeTest, DownloadBlockKeepsTheProjectsOwnSettingWhereItSaysNothing) {
    settings->set(4821, DownloadSetting(QStringLiteral("/own"), QStringLiteral("*.jpg"),
                                        QStringLiteral("cam")));
    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    ask({{"method", "upload_existing_project"},
         {"sweb", {{"project_id", 4821}}},
         {"upload", {{"file_path", path.toStdString()}}},
         {"download", {{"filter", ""}}}});
    EXPECT_EQ(settings->getSaved(4821, QStringLiteral("scene.vu3")),
              DownloadSetting(QStringLiteral("/own"), QString(), QStringLiteral("cam")));
}

// A plugin's download block for a project that is downloading already: the bridge only stores
// it, and the run's downloaders restart that project's downloader with it.
TEST_F(BridgeTest, DownloadBlockRestartsTheProjectsRunningDownloader) {
    const QString runsFile = dir.filePath(QStringLiteral("runs"));
    const QString scriptFile = dir.filePath(QStringLiteral("script"));
    qputenv("FAKE_GRABER_RECORD", runsFile.toUtf8());
    qputenv("FAKE_GRABER_SCRIPT", scriptFile.toUtf8());
    const auto unset = qScopeGuard([] {
        qunsetenv("FAKE_GRABER_RECORD");
        qunsetenv("FAKE_GRABER_SCRIPT");
    });
    QFile script(scriptFile);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Keeps the first run busy far longer than the test takes, so that a second run can only come
    // from a restart and not from the first one having ended.
    script.write("sleep 60000\n");
    // Closing writes the buffered text out; the program started below reads the file by its path.
    script.close();
    // Reads the record afresh on each call, one JSON object per line and one line per run. Before
    // the first run there is no file, which gives an empty list.
    const auto runs = [&runsFile] {
        std::vector<ordered_json> all;
        QFile file(runsFile);
        if (file.open(QIODevice::ReadOnly))
            while (!file.atEnd())
                all.push_back(ordered_json::parse(file.readLine().toStdString()));
        return all;
    };

    const testsupport::GraberResource graber(QStringLiteral(FAKE_GRABER_PATH));
    Downloaders downloaders(graber, *settings, reporter);
    // start() below needs a project the downloaders know of, and this poll result introduces it.
    // The download address is on the local machine, so nothing outside is contacted.
    downloaders.merge(
        PollResult::fromAnswer({{"urls",
                                 {{"project", "https://farm.example/app/projects/:id"},
                                  {"download", "http://127.0.0.1:9/dl/:folder"}}},
                                {"projects",
                                 {{{"id", 4821},
                                   {"filename", "scene.vu3"},
                                   {"status", "inprogress"},
                                   {"rendered_for_sec", nullptr},
                                   {"safe_amount", 1},
                                   {"authorization", "Bearer t"},
                                   {"download_folders", {{{"name", "frames"}}}}}}}}));
    downloaders.start(4821);
    // The first run must be on record before the new block is sent; otherwise the second entry
    // could not be told from a late first start.
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 1; }));

    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    const ordered_json answer = ask({{"method", "upload_existing_project"},
                                     {"sweb", {{"project_id", 4821}}},
                                     {"upload", {{"file_path", path.toStdString()}}},
                                     {"download", {{"filter", "*.png"}}}});
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 2; }));
    // The second entry is the restarted run. Its arguments show that the filter from the block
    // reached the program, not merely the stored settings.
    const ordered_json args = runs()[1].at("args");
    EXPECT_EQ(args.at(2), "-filter");
    EXPECT_EQ(args.at(3), "*.png");
    EXPECT_TRUE(downloaders.isRunning(4821));
}

// The older request form has no method and keeps its members at the top level. Its start_sync
// plays the part of the download block: true stores a setting for the project.
TEST_F(BridgeTest, LegacyRequestWithStartSync) {
    const QString path = archive(QStringLiteral("scene.vu3"));
    const ordered_json answer = ask({{"renderer_id", 3},
                                     {"priority_id", 2},
                                     {"archive_path", path.toStdString()},
                                     {"job_name", "Forest Flythrough Camera B.vu3"},
                                     {"start_sync", true}});
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    ASSERT_EQ(web->createdProjects().size(), 1u);
    // Only the renderer and priority are passed on, followed by the disclaimer and email that the
    // bridge adds. The archive path and job name stay out of the creation.
    EXPECT_EQ(
        web->createdProjects()[0].dump(),
        R"({"renderer_id":3,"priority_id":2,"disclaimer":true,"email":"artist@example.com"})");
    // The extension does not count towards the limit of 20: "Forest Flythrough Camera B" has 26
    // characters, is cut to the 20 of "Forest_Flyth_Camer_B", and then gets ".vu3" back.
    EXPECT_THAT(web->validations(),
                ::testing::ElementsAre(
                    "/sweb/api/projects/4821/validate-upload?filename=Forest_Flyth_Camer_B.vu3"));
    EXPECT_TRUE(settings->hasSaved(4821));
    expectUploaded(answer, path, "Forest_Flyth_Camer_B.vu3");
}

// An empty method is treated like a missing one, so this still counts as the older form.
TEST_F(BridgeTest, LegacyRequestWithoutStartSyncStoresNoSetting) {
    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    // The null value stands for leaving start_sync out altogether; it is never sent as null. Both
    // rounds must end without a setting.
    for (const ordered_json& startSync : {ordered_json(), ordered_json(false)}) {
        ordered_json request = {{"renderer_id", "3"},
                                {"priority_id", nullptr},
                                {"archive_path", path.toStdString()},
                                {"job_name", "scene.vu3"},
                                {"method", ""}};
        if (!startSync.is_null())
            request["start_sync"] = startSync;
        const ordered_json answer = ask(request);
        ASSERT_FALSE(answer.contains("error")) << answer.dump();
        // The id is taken from the answer because the second round creates a second project.
        EXPECT_FALSE(settings->hasSaved(answer["id"].get<qint64>()));
    }
    // Every member of the older form is forwarded as it is, whatever its kind.
    EXPECT_EQ(
        web->createdProjects()[0].dump(),
        R"({"renderer_id":"3","priority_id":null,"disclaimer":true,"email":"artist@example.com"})");
}

// A project id may come as a string of digits; the answer gives it as a number. With no filename
// in the upload block, the name is taken from the file path and shortened in the same way.
TEST_F(BridgeTest, UploadExistingProject) {
    const QString path = archive(QStringLiteral("Warehouse_Lights_Pass_002.vu3"));
    const ordered_json answer = ask({{"method", "upload_existing_project"},
                                     {"sweb", {{"project_id", "4900"}}},
                                     {"upload", {{"file_path", path.toStdString()}}}});
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    // Uploading to an existing project goes straight to validation, without a creation.
    EXPECT_TRUE(web->createdProjects().empty());
    EXPECT_THAT(web->validations(),
                ::testing::ElementsAre(
                    "/sweb/api/projects/4900/validate-upload?filename=Wareh_Light_Pass_002.vu3"));
    EXPECT_EQ(answer["id"], 4900);
    expectUploaded(answer, path, "Wareh_Light_Pass_002.vu3");
}

TEST_F(BridgeTest, SwebGetJsonPassesTheAnswerOn) {
    web->onGet([](const FakeWebApi::Seen&) {
        return FakeWebApi::Answer{200, "{\"b\":1,\"a\":[\"Caf\xc3\xa9\"]}"};
    });
    EXPECT_EQ(rawAsk(R"({"method":"sweb_get_json","url":"api/projects/downloadable?secure"})"),
              R"({"b":1,"a":["Caf\u00e9"]})");
    // The address is appended to the web API's own base, and its query survives unchanged.
    EXPECT_EQ(web->seen().back().target, "/sweb/api/projects/downloadable?secure");

    // The answer need not be an object; an array is passed on too.
    web->onGet([](const FakeWebApi::Seen&) { return FakeWebApi::Answer{200, "[1,2]"}; });
    EXPECT_EQ(rawAsk(R"({"method":"sweb_get_json","url":"api/list"})"), "[1,2]");
}

// The check has to see through other spellings of a climb out of the web API: "%2e%2e" decodes to
// "..", and a backslash serves as a separator. In "api/..%2F..%2Fadmin" the first ".." only undoes
// "api", while the second leaves the base.
TEST_F(BridgeTest, SwebGetJsonRefusesAddressesOutsideTheWebApi) {
    for (const char* url : {"../admin", "%2e%2e/admin", "api/..%2F..%2Fadmin", "..\\admin"}) {
        SCOPED_TRACE(url);
        const ordered_json answer = ask({{"method", "sweb_get_json"}, {"url", url}});
        EXPECT_THAT(answer.value("error", ""), HasSubstr("is not part of the web API"));
    }
    // The refusal comes before any request is made, so the web API has seen nothing.
    EXPECT_TRUE(web->seen().empty());
}

// A web API status met at one step, and the message the plugin should get for it. The step picks
// the request whose first call to the web API is that step.
struct RefusalCase {
    const char* step;
    int status;
    const char* error;
};

TEST_F(BridgeTest, KeyAndSafeRefusalsAnswerWithTheirMessages) {
    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    const ordered_json create = {{"method", "create_and_upload"},
                                 {"sweb", ordered_json::object()},
                                 {"upload", {{"file_path", path.toStdString()}}}};
    const ordered_json existing = {{"method", "upload_existing_project"},
                                   {"sweb", {{"project_id", 7}}},
                                   {"upload", {{"file_path", path.toStdString()}}}};
    const ordered_json get = {{"method", "sweb_get_json"}, {"url", "api/x"}};
    for (const RefusalCase& c : {RefusalCase{"create", 401, "Your API Key is incorrect"},
                                 RefusalCase{"create", 402, "Your safe is too low"},
                                 RefusalCase{"validate", 401, "Your API Key is incorrect"},
                                 RefusalCase{"validate", 402, "Your safe is too low"},
                                 RefusalCase{"get", 401, "Your API Key is incorrect"},
                                 RefusalCase{"get", 402, "Your safe is too low"}}) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.status));
        // Every call is answered with this status, so the request fails at its first one: creation
        // for create, validation for existing, the fetch for get.
        web->answerAll({c.status, R"({"message":"no"})"});
        const std::string step = c.step;
        const ordered_json& request = step == "create"     ? create
                                      : step == "validate" ? existing
                                                           : get;
        // The whole answer is compared: the web API's own "no" must not show up, neither in the
        // error nor as details.
        EXPECT_EQ(ask(request), (ordered_json{{"error", c.error}}));
    }
    EXPECT_TRUE(uploads->uploads().isEmpty());
}

TEST_F(BridgeTest, RefusedCreationAnswersWithTheWebApiMessages) {
    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    // The literal is split after \xa9 because a hex escape takes in all hex digits that follow,
    // and the "e" of "es." would be one of them.
    const std::string body =
        "{\"message\":\"The given data was invalid.\",\"errors\":{\"renderer_id\":[\"Unknown "
        "renderer.\"],\"priority_id\":[\"Too high.\",\"Donn\xc3\xa9"
        "es.\"]}}";
    web->onCreate([body](const FakeWebApi::Seen&) { return FakeWebApi::Answer{422, body}; });
    const std::string raw = rawAsk(ordered_json{
        {"method", "create_and_upload"},
        {"sweb", {{"renderer_id", 99}}},
        {"upload", {{"file_path", path.toStdString()}}},
        {"download",
         ordered_json::object()}}.dump());
    const ordered_json answer = ordered_json::parse(raw);
    // The single messages are joined with ": " in the order of the body, across fields and within
    // one. The general "The given data was invalid." is left out of the error and remains only in
    // the details.
    EXPECT_EQ(answer["error"],
              "Unknown renderer.: Too high.: Donn\xc3\xa9"
              "es.");
    EXPECT_EQ(answer["details"], ordered_json::parse(body));
    // This looks at the raw text, since parsing turns the escape back into the character and would
    // hide the difference.
    EXPECT_THAT(raw, HasSubstr("Donn\\u00e9es."));
    EXPECT_TRUE(web->validations().empty());
    // The request had a download block, but without a project there is nothing to store it for.
    EXPECT_FALSE(settings->hasSaved(4821));
}

// When validation is refused, the project created just before stays; nothing takes it back. The
// body is HTML, so there are no details to hand on and the error has to carry the status 409.
TEST_F(BridgeTest, RefusedValidationLeavesTheProjectAndAnswersTheRefusal) {
    const QString path = archive(QStringLiteral("scene.vu3"), 1000);
    web->onValidate([](const FakeWebApi::Seen&) {
        return FakeWebApi::Answer{409, "<html>busy</html>", "text/html"};
    });
    const ordered_json answer = ask({{"method", "create_and_upload"},
                                     {"sweb", ordered_json::object()},
                                     {"upload", {{"file_path", path.toStdString()}}}});
    EXPECT_THAT(answer.value("error", ""), HasSubstr("409"));
    EXPECT_FALSE(answer.contains("details"));
    EXPECT_EQ(web->createdProjects().size(), 1u);
    EXPECT_TRUE(uploads->uploads().isEmpty());
}

// The answer is compared as text, so the quotes around the method's name are part of what plugins
// can rely on.
TEST_F(BridgeTest, UnknownMethod) {
    EXPECT_EQ(rawAsk(R"({"method":"foo"})"), R"({"error":"Unknown method 'foo'"})");
}

// One byte above the limit is enough for a refusal. It comes only when the upload starts, after
// creation and validation, so the details carry the project id 4821 for a project that already
// exists. The download block is not stored, because the setting depends on the upload having
// started.
TEST_F(BridgeTest, RefusedUploadStartGivesTheErrorResultAndNoSetting) {
    const QString path = archive(QStringLiteral("big.vu3"), kTusMaxSize + 1);
    const ordered_json answer = ask({{"method", "create_and_upload"},
                                     {"sweb", ordered_json::object()},
                                     {"upload", {{"file_path", path.toStdString()}}},
                                     {"download", ordered_json::object()}});
    EXPECT_THAT(answer.value("error", ""), ::testing::StartsWith("Could not start upload: "));
    EXPECT_EQ(answer["details"]["status_code"], 413);
    EXPECT_EQ(answer["details"]["submitted_project_id"], 4821);
    EXPECT_FALSE(settings->hasSaved(4821));
    EXPECT_TRUE(uploads->uploads().isEmpty());
}

// A request with one thing wrong. FILE in its text is replaced by the path of a real file, so that
// the file itself is never the reason for the error.
struct MalformedCase {
    const char* request;
    const char* member;  // named in the error
};

TEST_F(BridgeTest, MalformedRequestsGetAnErrorNamingTheMemberAndChangeNothing) {
    const std::string file = archive(QStringLiteral("scene.vu3"), 1000).toStdString();
    // The search is case-sensitive and so leaves "file_path" alone. It starts from the beginning
    // after each replacement, so the inserted path must not contain FILE itself.
    const auto withFile = [&file](std::string text) {
        for (auto at = text.find("FILE"); at != std::string::npos; at = text.find("FILE")) {
            text.replace(at, 4, file);
        }
        return text;
    };
    // The rows are bare braces, from which no element type can be deduced, hence the list's type
    // is spelled out. Rows without a method test the older form.
    for (
        const MalformedCase& c : std::initializer_list<MalformedCase>{
            {R"({"method":"sweb_get_json"})", "url"},
            {R"({"method":"sweb_get_json","url":7})", "url"},
            {R"({"method":"create_and_upload","upload":{"file_path":"FILE"}})", "sweb"},
            {R"({"method":"create_and_upload","sweb":[],"upload":{"file_path":"FILE"}})", "sweb"},
            {R"({"method":"create_and_upload","sweb":{}})", "upload"},
            {R"({"method":"create_and_upload","sweb":{},"upload":{}})", "file_path"},
            {R"({"method":"create_and_upload","sweb":{},"upload":{"file_path":5}})", "file_path"},
            {R"({"method":"create_and_upload","sweb":{},"upload":{"file_path":"FILE","filename":1}})",
             "filename"},
            {R"({"method":"create_and_upload","sweb":{},"upload":{"file_path":"FILE"},"download":[]})",
             "download"},
            {R"({"method":"create_and_upload","sweb":{},"upload":{"file_path":"FILE"},"download":{"filter":3}})",
             "filter"},
            {R"({"method":"upload_existing_project","sweb":{},"upload":{"file_path":"FILE"}})",
             "project_id"},
            {R"({"method":"upload_existing_project","sweb":{"project_id":"12a"},"upload":{"file_path":"FILE"}})",
             "project_id"},
            {R"({"method":"upload_existing_project","sweb":{"project_id":1.5},"upload":{"file_path":"FILE"}})",
             "project_id"},
            {R"({"priority_id":2,"archive_path":"FILE","job_name":"a.vu3"})", "renderer_id"},
            {R"({"renderer_id":2,"archive_path":"FILE","job_name":"a.vu3"})", "priority_id"},
            {R"({"renderer_id":2,"priority_id":2,"job_name":"a.vu3"})", "archive_path"},
            {R"({"renderer_id":2,"priority_id":2,"archive_path":"FILE","job_name":null})",
             "job_name"},
            {R"({"renderer_id":2,"priority_id":2,"archive_path":"FILE","job_name":"a","start_sync":"yes"})",
             "start_sync"},
        }) {
        SCOPED_TRACE(c.request);
        const ordered_json answer = ask(ordered_json::parse(withFile(c.request)));
        ASSERT_TRUE(answer.is_object());
        // Exactly one member: these errors carry no details.
        EXPECT_EQ(answer.size(), 1u);
        EXPECT_THAT(answer.value("error", ""), HasSubstr(std::string("'") + c.member + "'"));
    }
    // All members are checked before the first call, so even a bad download block, which matters
    // only after the upload starts, keeps a project from being created.
    EXPECT_TRUE(web->seen().empty());
    EXPECT_TRUE(uploads->uploads().isEmpty());
}

// Only regular files are uploaded. Their type is read without opening them (a FIFO would hold
// the open), and anything else is refused before the farm hears of the upload.
TEST_F(BridgeTest, FilesThatAreNotRegularAreRefusedBeforeTheWebApiIsAsked) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.vu3")));
    // The second string is the wording expected for that kind of file in the error text.
    std::vector<std::pair<std::string, std::string>> files = {
        {dir.filePath(QStringLiteral("folder.vu3")).toStdString(), "a folder"}};
#ifdef Q_OS_UNIX
    const ReleasedFifo fifo(dir.filePath(QStringLiteral("fifo.vu3")));
    ASSERT_TRUE(fifo.created());
    files.emplace_back(dir.filePath(QStringLiteral("fifo.vu3")).toStdString(), "a FIFO");
    files.emplace_back("/dev/null", "a device");
#endif
    for (const auto& [file, kind] : files) {
        // The two upload methods and the older form must all meet the same check, and meet it
        // before creation or validation.
        for (const ordered_json& request : {
                 ordered_json{{"method", "create_and_upload"},
                              {"sweb", {{"renderer_id", 3}}},
                              {"upload", {{"file_path", file}}}},
                 ordered_json{{"method", "upload_existing_project"},
                              {"sweb", {{"project_id", 4821}}},
                              {"upload", {{"file_path", file}}},
                              {"download", ordered_json::object()}},
                 ordered_json{{"renderer_id", 3},
                              {"priority_id", 2},
                              {"archive_path", file},
                              {"job_name", "scene.vu3"}},
             }) {
            SCOPED_TRACE(request.dump());
            const ordered_json answer = ask(request);
            EXPECT_EQ(answer, (ordered_json{{"error", "The file to upload " + file + " is " + kind +
                                                          ", not a regular file"}}));
        }
    }
    EXPECT_TRUE(web->seen().empty());
    EXPECT_TRUE(uploads->uploads().isEmpty());
    EXPECT_FALSE(settings->hasSaved(4821));
}

TEST_F(BridgeTest, MalformedWebApiAnswersGetAnErrorAnswer) {
    const std::string file = archive(QStringLiteral("scene.vu3"), 1000).toStdString();
    const ordered_json request = {{"method", "upload_existing_project"},
                                  {"sweb", {{"project_id", 4821}}},
                                  {"upload", {{"file_path", file}}},
                                  {"download", ordered_json::object()}};
    // The address of the working tus server, so that rows with an endpoint fail for what else is
    // wrong in them and not for being unreachable.
    const std::string endpoint = tus->endpoint().toStdString();
    // In turn: not an object, no tuspload, no endpoint, a chunkSize that is no number, no
    // metadata, and metadata without a project id. All have status 200, so only the content can
    // give them away.
    for (const ordered_json& validation : {
             ordered_json::array(),
             ordered_json{{"metadata", {{"project_id", 4821}, {"filename", "a"}}}},
             ordered_json{{"tuspload", {{"chunkSize", 5}}}, {"metadata", ordered_json::object()}},
             ordered_json{{"tuspload", {{"endpoint", endpoint}, {"chunkSize", "big"}}},
                          {"metadata", {{"project_id", 4821}, {"filename", "a"}}}},
             ordered_json{{"tuspload", {{"endpoint", endpoint}}}},
             ordered_json{{"tuspload", {{"endpoint", endpoint}}},
                          {"metadata", {{"filename", "a"}}}},
         }) {
        SCOPED_TRACE(validation.dump());
        // The handler stays set after the loop's variable is gone, so it holds its own copy of the
        // answer.
        web->onValidate([validation](const FakeWebApi::Seen&) {
            return FakeWebApi::Answer{200, validation.dump()};
        });
        const ordered_json answer = ask(request);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer.size(), 1u);
        EXPECT_TRUE(answer.contains("error"));
    }
    // A creation may succeed by its status and still lack the id that the following steps depend
    // on; empty metadata has to end in an error too.
    web->onCreate([](const FakeWebApi::Seen&) {
        return FakeWebApi::Answer{200, R"({"metadata":{}})"};
    });
    const ordered_json answer = ask({{"method", "create_and_upload"},
                                     {"sweb", ordered_json::object()},
                                     {"upload", {{"file_path", file}}}});
    EXPECT_THAT(answer.value("error", ""), HasSubstr("'project_id'"));
    EXPECT_TRUE(uploads->uploads().isEmpty());
    EXPECT_FALSE(settings->hasSaved(4821));
}

TEST_F(BridgeTest, UploadAddressOfAnotherFormIsAnErrorAnswer) {
    const std::string file = archive(QStringLiteral("scene.vu3"), 1000).toStdString();
    // The web API itself plays a tus endpoint whose upload addresses carry no project id.
    const std::string base = web->baseUrl().toStdString();
    web->onValidate([base](const FakeWebApi::Seen&) {
        return FakeWebApi::Answer{
            200, ordered_json{{"tuspload", {{"endpoint", base + "tus"}}},
                              {"metadata", {{"project_id", 4821}, {"filename", "a"}}}}
                     .dump()};
    });
    web->onCreate([base](const FakeWebApi::Seen&) {
        // A proper tus creation in every other respect: status 201, a Location and the protocol's
        // version. Only the form of the address is unexpected.
        return FakeWebApi::Answer{
            201,
            "",
            "text/plain",
            {{"Location", base + "tus/upload-without-id"}, {"Tus-Resumable", "1.0.0"}}};
    });
    web->onGet([](const FakeWebApi::Seen&) {
        // Offset 0 and length 1000 agree with the 1000-byte file, so these headers give no reason
        // of their own for a refusal.
        return FakeWebApi::Answer{
            200,
            "",
            "text/plain",
            {{"Upload-Offset", "0"}, {"Upload-Length", "1000"}, {"Tus-Resumable", "1.0.0"}}};
    });
    const ordered_json answer = ask({{"method", "upload_existing_project"},
                                     {"sweb", {{"project_id", 4821}}},
                                     {"upload", {{"file_path", file}}},
                                     {"download", ordered_json::object()}});
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer.contains("error"));
    EXPECT_TRUE(uploads->uploads().isEmpty());
    EXPECT_FALSE(settings->hasSaved(4821));
}

}  // namespace

// A tus endpoint that takes the creation's connection and never answers: the upload's own thread
// waits; the window's thread goes on turning its event loop and the bridge answers another plugin
// meanwhile; the request ends with the start's error answer once nothing has moved for the
// uploads' inactivity time.
TEST_F(BridgeTest, TusEndpointThatNeverAnswersTheCreationHoldsUpNothingElse) {
    SilentServer silent;
    ASSERT_TRUE(silent.isListening());
    const std::string endpoint = silent.url(QStringLiteral("/files")).toString().toStdString();
    web->onValidate([endpoint](const FakeWebApi::Seen&) {
        return FakeWebApi::Answer{
            200, ordered_json{{"tuspload", {{"endpoint", endpoint}}},
                              {"metadata", {{"project_id", 4821}, {"filename", "scene.vu3"}}}}
                     .dump()};
    });
    web->onGet([](const FakeWebApi::Seen&) { return FakeWebApi::Answer{200, R"({"ok":1})"}; });
    const std::string file = archive(QStringLiteral("scene.vu3"), 1000).toStdString();

    int ticksWhileHeld = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // Ticks count only once the creation request has arrived, since the event loop turning
        // before that would prove nothing.
        if (silent.received().startsWith("POST /files"))
            ++ticksWhileHeld;
    });
    ticker.start(20);
    const plugin::Call upload{{ordered_json{
        {"method", "upload_existing_project"},
        {"sweb", {{"project_id", 4821}}},
        {"upload", {{"file_path", file}}},
        {"download",
         ordered_json::object()}}.dump()}};
    // Once the creation is held.
    const plugin::Call other{
        {R"({"method":"sweb_get_json","url":"api/projects/downloadable?secure"})"}, 0ms, 1000ms};
    // The upload connects at once and the other plugin 1000 ms later, which gives the upload time
    // to reach the endpoint and be held there. serve() turns this thread's event loop while both
    // wait for their answers.
    const std::vector<plugin::Reply> replies = plugin::serve(server->serverPort(), {upload, other});

    EXPECT_EQ(replies[1].answer, R"({"ok":1})");
    // Each elapsed time starts at its own call's connecting, so the delay is added to compare both
    // on one clock: an answer after 50 ms counts as 1050 ms.
    EXPECT_LT(other.delayBeforeConnect + replies[1].elapsed, replies[0].elapsed)
        << "the other plugin waited for the upload's creation";
    // With a tick every 20 ms, five of them mean that the loop kept turning for roughly 100 ms of
    // the wait; a blocked loop would give none.
    EXPECT_GE(ticksWhileHeld, 5);
    const std::string text = "Creating the upload at " + endpoint + " failed: no data moved for " +
                             std::to_string(kTusInactivity.count()) + " s";
    // No HTTP answer ever came, so the status is null and the content repeats the failure text.
    // ordered_json compares members in order, which makes the order written here part of the
    // check.
    EXPECT_EQ(ordered_json::parse(replies[0].answer),
              (ordered_json{{"error", "Could not start upload: " + text},
                            {"details",
                             {{"status_code", nullptr},
                              {"response_content", text},
                              {"submitted_project_id", 4821},
                              {"filename", "scene.vu3"}}}}))
        << replies[0].answer;
    EXPECT_TRUE(uploads->uploads().isEmpty());
    EXPECT_FALSE(settings->hasSaved(4821));
}
