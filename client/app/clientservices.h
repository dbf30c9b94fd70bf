#pragma once

#include <QString>

#include <memory>

#include "activity/activitysource.h"
#include "autostart/autostart.h"
#include "bridge/tcpserver.h"
#include "transfers/transferclock.h"
#include "updates/processlauncher.h"
#include "updates/updatechecker.h"
#include "webapi/downloadableprojects.h"
#include "webapi/swebclient.h"

class ActivityClock;
class ActivityMonitor;
class ActivitySettings;
class ApiKeyStore;
class Session;
class CrashReporter;
class CredentialStore;
class CompletionNotices;
class Downloaders;
class DownloadSettings;
class JsonHandler;
class TransferController;
class TransferWiring;
class QSettings;
class ResourceLookup;
class UploadingProjects;

// Every service of one run, made before any window and living until the client ends: the
// settings store, the stored API key, the web API client and its poller, the session, the
// download settings, the downloaders of the listed projects, the uploads, the transfer controller,
// the plugin bridge, the update check and the monitor of what the user does.
// Nothing here waits: the stored key is read when session().start() is called, and reaches the
// web API client later. Windows are handed
// these by reference and only show and drive them.
//
// The bridge's port doubles as the single-instance lock: ownsBridgePort() is false when another
// client already runs, and the caller then says so and ends before building a window.
class ClientServices final {
  public:
    // What differs from the build's settings (tests).
    struct Options {
        std::unique_ptr<CredentialStore> credentialStore;  // empty: the system's
        SwebClient::Options sweb;
        DownloadableProjects::Options poller;
        QString swebUrl;  // empty: the build's
        QString version;  // empty: the build's
        quint16 bridgePort = TcpServer::kDefaultPort;
        std::unique_ptr<SocketOwners> socketOwners;  // empty: the system's
        // The update check's; its version and site default to the ones above.
        UpdateChecker::Options updates;
        std::unique_ptr<ProcessLauncher> launcher;       // empty: the system's
        std::unique_ptr<TransferClock> transferClock;    // empty: the system's
        std::unique_ptr<ActivitySource> activitySource;  // empty: the desktop's
        std::unique_ptr<Autostart> autostart;            // empty: the system's
    };

    // resources: where the downloader program is found; reporter: where the services report
    // the failures they catch.
    ClientServices(const ResourceLookup& resources, CrashReporter& reporter);
    ClientServices(const ResourceLookup& resources, CrashReporter& reporter, Options options);
    ~ClientServices();
    ClientServices(const ClientServices&) = delete;
    ClientServices& operator=(const ClientServices&) = delete;

    // False when another process holds the bridge's port (as a rule another client).
    bool ownsBridgePort() const;
    // Whose socket listens on the bridge's port: another user's client takes it for the whole
    // machine.
    SocketOwner bridgePortOwner() const;

    QSettings& settings() { return *m_settings; }
    ApiKeyStore& keys() { return *m_keys; }
    Session& session() { return *m_session; }
    SwebClient& sweb() { return *m_sweb; }
    DownloadableProjects& projects() { return *m_projects; }
    DownloadSettings& downloadSettings() { return *m_downloadSettings; }
    // One downloader per listed project; every poll result is merged into them.
    Downloaders& downloaders() { return *m_downloaders; }
    CompletionNotices& completionNotices() { return *m_completionNotices; }
    UploadingProjects& uploads() { return *m_uploads; }
    // The caps, their schedule and division, and the pause of all transfers.
    TransferController& transfers() { return *m_transfers; }
    TcpServer& bridge() { return *m_bridge; }
    UpdateChecker& updates() { return *m_updates; }
    // What the user does ("While I work", "While away" or the schedule) and its options.
    ActivitySettings& activitySettings() { return *m_activitySettings; }
    ActivityMonitor& activity() { return *m_activity; }
    // "Start TARVOSync when I log in".
    Autostart& autostart() { return *m_autostart; }
    CrashReporter& reporter() { return m_reporter; }
    // The running version, as the bridge reports it to the plugins.
    const QString& version() const { return m_version; }

  private:
    CrashReporter& m_reporter;
    QString m_version;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<ApiKeyStore> m_keys;
    std::unique_ptr<SwebClient> m_sweb;
    std::unique_ptr<DownloadableProjects> m_projects;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<DownloadSettings> m_downloadSettings;
    std::unique_ptr<Downloaders> m_downloaders;
    std::unique_ptr<CompletionNotices> m_completionNotices;
    std::unique_ptr<UploadingProjects> m_uploads;
    std::unique_ptr<TransferClock> m_transferClock;
    std::unique_ptr<TransferController> m_transfers;
    std::unique_ptr<TransferWiring> m_transferWiring;
    std::unique_ptr<JsonHandler> m_jsonHandler;
    std::unique_ptr<SocketOwners> m_socketOwners;
    quint16 m_bridgePort;
    std::unique_ptr<TcpServer> m_bridge;
    std::unique_ptr<ProcessLauncher> m_launcher;
    std::unique_ptr<UpdateChecker> m_updates;
    std::unique_ptr<ActivitySettings> m_activitySettings;
    std::unique_ptr<ActivitySource> m_activitySource;
    std::unique_ptr<ActivityClock> m_activityClock;
    std::unique_ptr<ActivityMonitor> m_activity;
    std::unique_ptr<Autostart> m_autostart;
};
