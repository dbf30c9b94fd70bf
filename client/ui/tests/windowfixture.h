#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <chrono>
#include <memory>

#include "apptestcontext.h"
#include "fakewebapi.h"
#include "memorycredentialstore.h"
#include "ui/mainwindow.h"
#include "recordingdesktop.h"
#include "ui/widgets/messagebox.h"

// A main window against an in-process web API, with the key in a memory credential store,
// message boxes answered at once and the browser recorded. Polls happen only when a test
// asks for them (the poll timer waits an hour).
struct WindowFixture : ::testing::Test {
    using Json = nlohmann::ordered_json;

    FakeWebApi api{"http://127.0.0.1:9/files"};
    std::shared_ptr<MemoryCredentialStore::State> keyring =
        std::make_shared<MemoryCredentialStore::State>();
    RecordingDesktop desktop;
    QList<MessageBoxRequest> boxes;
    QStringList trayMessages;
    MessageBoxes::Override answerBoxes{[this](QWidget*, const MessageBoxRequest& request) {
        boxes.append(request);
        return request.defaultButton;
    }};
    QSettings settings{QStringLiteral("tarvocomputing"), QStringLiteral("tarvosync")};

    void SetUp() override {
        qputenv("TARVOSYNC_SWEB_URL", api.baseUrl().toUtf8());
        settings.clear();
        settings.sync();
        answerWith(account());
    }
    void TearDown() override {
        settings.clear();
        settings.sync();
        qunsetenv("TARVOSYNC_SWEB_URL");
    }

    static Json account(const Json& safe = 12.5) {
        return Json{{"account", {{"email", "artist@example.com"}, {"id", 77}, {"safe", safe}}},
                    {"urls",
                     {{"refill", "https://www.example.com/refill"},
                      {"project", "https://www.example.com/app/projects/:id"},
                      {"download", "https://dl.example.com/"}}},
                    {"projects", Json::array()}};
    }
    void answerWith(const Json& body) {
        api.onGet([body](const FakeWebApi::Seen&) { return FakeWebApi::Answer{200, body.dump()}; });
    }
    void answerStatus(int status) {
        api.onGet([status](const FakeWebApi::Seen&) {
            return FakeWebApi::Answer{status, R"({"message":"no"})"};
        });
    }
    int polls() const {
        int n = 0;
        for (const auto& seen : api.seen())
            n += seen.target == "/sweb/api/projects/downloadable?secure";
        return n;
    }
    void storeKey(const QString& key) {
        keyring->hasSecret = true;
        keyring->secret = key;
    }

    std::unique_ptr<MainWindow> makeWindow() {
        using namespace std::chrono_literals;
        MainWindow::Options options;
        options.credentialStore = std::make_unique<MemoryCredentialStore>(keyring);
        options.sweb.timeout = 10s;
        options.poller.pollInterval = 1h;
        // Any free port for the plugin bridge, the site's documents from the fake web API,
        // tray messages kept.
        options.dashboard.bridgePort = 0;
        options.dashboard.swebUrl = api.baseUrl();
        options.dashboard.trayMessage = [this](const QString& title, const QString& text,
                                               const QIcon&) { trayMessages << title + ": " + text; };
        return std::make_unique<MainWindow>(testAppContext(), std::move(options));
    }
};
