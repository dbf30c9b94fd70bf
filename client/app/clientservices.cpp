#include "app/clientservices.h"

#include <QCoreApplication>

#include <QSettings>

#include "account/session.h"
#include "activity/activitymonitor.h"
#include "activity/activitysettings.h"
#include "app/transferwiring.h"
#include "base/appsettings.h"
#include "bridge/jsonhandler.h"
#include "crashreport/crashreporter.h"
#include "credentials/apikeystore.h"
#include "downloads/downloaders.h"
#include "downloads/downloadsettings.h"
#include "notices/completionnotices.h"
#include "transfers/transferclock.h"
#include "transfers/transfercontroller.h"
#include "updates/processlauncher.h"
#include "uploads/uploadingprojects.h"

ClientServices::ClientServices(const ResourceLookup& resources, CrashReporter& reporter)
    : ClientServices(resources, reporter, Options{}) {}

ClientServices::ClientServices(const ResourceLookup& resources, CrashReporter& reporter,
                               Options options)
    : m_reporter(reporter),
      m_version(options.version.isEmpty() ? appsettings::version() : options.version),
      m_settings(DownloadSettings::openClientSettings()) {
    m_keys =
        std::make_unique<ApiKeyStore>(options.credentialStore ? std::move(options.credentialStore)
                                                              : createSystemCredentialStore(),
                                      *m_settings);
    m_sweb = std::make_unique<SwebClient>(
        QString(), options.swebUrl.isEmpty() ? appsettings::swebUrl() : options.swebUrl, m_reporter,
        options.sweb);
    m_projects = std::make_unique<DownloadableProjects>(*m_sweb, m_reporter, options.poller);
    // It takes in each poll result and announces the account it names: the views follow it.
    m_session = std::make_unique<Session>(*m_keys, *m_sweb, *m_projects, *m_settings, m_reporter);
    m_uploads = std::make_unique<UploadingProjects>(m_reporter);
    m_transferClock = options.transferClock ? std::move(options.transferClock)
                                            : std::make_unique<SystemTransferClock>();
    m_transfers = std::make_unique<TransferController>(*m_settings, *m_transferClock);
    m_downloadSettings = std::make_unique<DownloadSettings>(*m_settings);
    m_downloaders = std::make_unique<Downloaders>(resources, *m_downloadSettings, m_reporter);
    // Before the first merge: a pause kept from the last run holds the first downloaders too.
    m_transferWiring = std::make_unique<TransferWiring>(*m_transfers, *m_downloaders, *m_uploads);
    m_projects->connectResults(m_downloaders.get(), &Downloaders::merge);
    m_completionNotices = std::make_unique<CompletionNotices>(*m_downloaders, *m_downloadSettings);
    // An account's work ends with its session (a logout, a refused key): the next account
    // starts with empty lists of its own.
    QObject::connect(m_session.get(), &Session::loggedOut, m_downloaders.get(),
                     &Downloaders::clear);
    QObject::connect(m_session.get(), &Session::loggedOut, m_uploads.get(),
                     &UploadingProjects::clear);
    // The quit's announcement may be the last thing the process does (a Windows session's end).
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_downloaders.get(),
                         &Downloaders::stopAll);
    m_jsonHandler =
        std::make_unique<JsonHandler>(*m_sweb, *m_uploads, *m_downloadSettings, m_version);
    m_socketOwners =
        options.socketOwners ? std::move(options.socketOwners) : createSystemSocketOwners();
    m_bridgePort = options.bridgePort;
    m_bridge = std::make_unique<TcpServer>(
        [handler = m_jsonHandler.get()](const nlohmann::ordered_json& request,
                                        TcpServer::Responder respond) {
            handler->handle(request, std::move(respond));
        },
        options.bridgePort, *m_socketOwners, m_reporter);
    m_launcher =
        options.launcher ? std::move(options.launcher) : std::make_unique<SystemProcessLauncher>();
    UpdateChecker::Options updates = std::move(options.updates);
    if (updates.version.isEmpty())
        updates.version = m_version;
    if (updates.swebUrl.isEmpty())
        updates.swebUrl = options.swebUrl;
    m_updates = std::make_unique<UpdateChecker>(resources, *m_downloaders, *m_uploads, *m_launcher,
                                                m_reporter, std::move(updates));
    m_activitySettings = std::make_unique<ActivitySettings>(*m_settings);
    m_activitySource =
        options.activitySource ? std::move(options.activitySource) : createSystemActivitySource();
    m_activityClock = std::make_unique<SteadyActivityClock>();
    m_activity =
        std::make_unique<ActivityMonitor>(*m_activitySource, *m_activitySettings, *m_activityClock);
    m_autostart = options.autostart
                      ? std::move(options.autostart)
                      : createSystemAutostart(QCoreApplication::applicationFilePath());
    // What the user does is the transfer controller's third input.
    const auto follow = [this] {
        m_transfers->setActivity(m_activity->state(), m_activitySettings->options());
    };
    QObject::connect(m_activity.get(), &ActivityMonitor::stateChanged, m_transfers.get(), follow);
    QObject::connect(m_activitySettings.get(), &ActivitySettings::changed, m_transfers.get(),
                     follow);
    // A second client only says so and ends: it has nothing to cap.
    if (ownsBridgePort())
        m_activity->start();
}

ClientServices::~ClientServices() {
    // The update check and the bridge use the rest: they go first. The downloaders stop their
    // children before the settings they read go.
    m_updates.reset();
    m_bridge.reset();
    m_transferWiring.reset();
    m_activity.reset();
    m_downloaders.reset();
}

bool ClientServices::ownsBridgePort() const {
    return m_bridge->isListening();
}

// Looks the owner up at the time of the call, so the answer can differ from what made the bridge
// fail: the other process may have ended since.
SocketOwner ClientServices::bridgePortOwner() const {
    return m_socketOwners->listener(m_bridgePort);
}
