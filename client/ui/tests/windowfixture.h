#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "account/session.h"
#include "app/appcontext.h"
#include "app/clientservices.h"
#include "apptestcontext.h"
#include "credentials/apikeystore.h"
#include "fakes.h"
#include "fakewebapi.h"
#include "memorycredentialstore.h"
#include "recordingdesktop.h"
#include "ui/mainwindow.h"
#include "ui/widgets/dialogs.h"

// A web API that takes every connection and never answers.
struct SilentWebApi {
    QTcpServer listener;
    std::vector<QTcpSocket*> taken;
    SilentWebApi() {
        listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&listener, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = listener.nextPendingConnection())
                taken.push_back(socket);
        });
    }
    QString baseUrl() const {
        return QStringLiteral("http://127.0.0.1:%1/sweb/").arg(listener.serverPort());
    }
};

// Holds the fake web API's answers back until released (a web API that takes its time).
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// A main window against an in-process web API, with the key in a memory credential store,
// message boxes answered at once and the browser recorded. Polls happen only when a test
// asks for them (the poll timer waits an hour).
struct WindowFixture : ::testing::Test {
    using Json = nlohmann::ordered_json;

    FakeWebApi api{"http://127.0.0.1:9/files"};
    std::shared_ptr<MemoryCredentialStore::State> keyring =
        std::make_shared<MemoryCredentialStore::State>();
    RecordingDesktop desktop;
    RecordingDialogs dialogs = answeringWithDefaults();
    RecordingNotifier notifier;
    // Where the services find the downloader program; none: the test context's resources.
    const ResourceLookup* servicesResources = nullptr;
    QSettings settings{QStringLiteral("tarvocomputing"), QStringLiteral("tarvosync")};

    static RecordingDialogs answeringWithDefaults() {
        RecordingDialogs answering;
        answering.answer.reset();
        return answering;
    }
    // The boxes shown so far, in order.
    QList<MessageBoxRequest> boxes() const {
        QList<MessageBoxRequest> requests;
        for (const RecordingDialogs::Box& box : dialogs.boxes)
            requests.append(box.request);
        return requests;
    }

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

    // One run of the client: its services, and the main window over them (which goes first).
    struct Client {
        std::unique_ptr<ClientServices> services;
        std::unique_ptr<MainWindow> window;
        MainWindow* operator->() const { return window.get(); }
        MainWindow& operator*() const { return *window; }
    };

    // Until the session, the key store and the poller have nothing more in hand: the stored key
    // read, the login checked, the key written.
    static bool settle(const Client& client) {
        ClientServices& s = *client.services;
        return QTest::qWaitFor(
            [&] {
                return !s.session().isChecking() && !s.projects().isPolling() && !s.keys().isBusy();
            },
            10000);
    }
    // A poll, as the timer makes it, and its outcome.
    static bool pollNow(const Client& client) {
        client.services->projects().refresh();
        return settle(client);
    }

    // swebUrl: the web API the services talk to; empty: the fake one.
    Client makeWindow(const QString& swebUrl = {}) {
        using namespace std::chrono_literals;
        ClientServices::Options options;
        options.swebUrl = swebUrl;
        options.credentialStore = std::make_unique<MemoryCredentialStore>(keyring);
        options.sweb.timeout = 10s;
        options.poller.pollInterval = 1h;
        options.bridgePort = 0;  // any free port for the plugin bridge
        // The site's documents from the fake web API; nothing is started.
        options.updates.swebUrl = api.baseUrl();
        options.launcher = std::make_unique<RecordingLauncher>();
        Client client;
        client.services = std::make_unique<ClientServices>(
            servicesResources ? *servicesResources : testAppContext(),
            testAppContext().crashReporter(), std::move(options));
        // The site's pages on the fake web API, tray messages kept.
        DashboardOptions dashboard;
        dashboard.swebUrl = api.baseUrl();
        dashboard.notifier = &notifier;
        client.window =
            std::make_unique<MainWindow>(testAppContext(), *client.services,
                                         DesktopHandlers{desktop, dialogs}, std::move(dashboard));
        return client;
    }
};
