#include "app/headlessrun.h"

#include <QTimer>

#include <cstdio>

#include "account/session.h"
#include "app/appcontext.h"
#include "app/clientservices.h"
#include "app/commandline.h"
#include "base/logger.h"
#include "credentials/keyfile.h"
#include "credentials/keyfilecredentialstore.h"
#include "notices/completionnotices.h"
#include "webapi/pollresult.h"

namespace {

void tell(const QString& message) {
    std::fprintf(stderr, "TARVOSync: %s\n",
                 tarvolog::escapeControlCharacters(message).toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace

HeadlessRun::HeadlessRun(AppContext& context, ClientServices& services, QObject* parent)
    : QObject(parent), m_context(context), m_services(services) {
    m_services.projects().connectResults(this, &HeadlessRun::onPollResult);
    // Without a desktop to notify, a project that arrived whole is a line in the log.
    connect(&m_services.completionNotices(), &CompletionNotices::completed, this,
            [](const std::vector<CompletionNotice>& notices) {
                for (const CompletionNotice& notice : notices)
                    tarvolog::logger().info(QStringLiteral("CompletionNotices - ") + notice.text);
            });
    connect(&m_termination, &TerminationSignals::terminationRequested, this,
            &HeadlessRun::onTerminationRequested);
    connect(&m_updateTimer, &QTimer::timeout, &m_services.updates(), &UpdateChecker::check);
}

HeadlessRun::~HeadlessRun() = default;

int HeadlessRun::exec() {
    Session& session = m_services.session();
    // Once the stored key (or the key file's) has been read: without one there is nothing to do.
    connect(&session, &Session::checkingChanged, this, [this](bool checking) {
        if (!checking && m_services.sweb().apiKey().isEmpty()) {
            stop(QStringLiteral("no API key: log in once in the window (TARVOSync without "
                                "--headless), or give a key file with --key-file"),
                 kNeedsTheUser);
        }
    });
    tarvolog::logger().info(QStringLiteral("Application started"));
    // The key is read and the first poll made inside the event loop, so that a refused key or a
    // missing one can end it.
    QTimer::singleShot(0, this, [&session] { session.start(); });
    // Nobody is asked: an offer is only logged.
    QTimer::singleShot(0, &m_services.updates(), &UpdateChecker::check);
    m_updateTimer.start(UpdateChecker::kPeriodicCheckInterval);
    return m_context.app().exec();
}

void HeadlessRun::onPollResult(const PollResult& result) {
    // The session has taken in the account, or forgotten the refused key; other failures are
    // logged by the poller, which polls again.
    if (result.isInvalidKey())
        stop(QStringLiteral("the farm refused the API key: ") + result.errorMessage(),
             kNeedsTheUser);
}

void HeadlessRun::onTerminationRequested(const QString& name) {
    // The event loop ends; the services then stop the downloaders as they go.
    tarvolog::logger().info(QStringLiteral("HeadlessRun - %1 received: stopping").arg(name));
    m_context.app().quit();
}

void HeadlessRun::stop(const QString& message, int exitCode) {
    tarvolog::logger().error(QStringLiteral("HeadlessRun - ") + message);
    tell(message);
    m_context.app().exit(exitCode);
}

int runHeadless(int& argc, char** argv, const CommandLine& command) {
    auto& log = tarvolog::logger();
    ClientServices::Options options;
    if (!command.keyFile().isEmpty()) {
        // Checked and read before anything else starts; the key is never logged.
        const KeyFile::Result key = KeyFile(command.keyFile()).read();
        if (!key.ok()) {
            log.error(QStringLiteral("HeadlessRun - ") + key.error);
            tell(key.error);
            return HeadlessRun::kNeedsTheUser;
        }
        options.credentialStore = std::make_unique<KeyFileCredentialStore>(key.key);
    }
    AppContextConfig config = AppContextConfig::fromBuild();
    config.headless = true;
    AppContext appctxt(argc, argv, std::move(config));
    log.debug(QStringLiteral("appctxt created"));
    try {
        log.info(QStringLiteral("TarvoSync version ") + appctxt.app().applicationVersion());
        ClientServices services(appctxt, appctxt.crashReporter(), std::move(options));
        if (!services.ownsBridgePort()) {
            // Another client holds the plugin bridge's port: it does this one's work already,
            // unless it is another user's, which this one cannot take over.
            const SocketOwner holder = services.bridgePortOwner();
            const QString message =
                holder.kind == SocketOwner::Kind::OtherUser
                    ? QStringLiteral(
                          "the plugin port %1 is held by another user's TARVOSync on "
                          "this computer (%2): only one user at a time can run "
                          "TARVOSync; this one ends")
                          .arg(TcpServer::kDefaultPort)
                          .arg(QString::fromStdString(holder.detail))
                    : QStringLiteral(
                          "TARVOSync is already running (the plugin port %1 is taken); "
                          "this one ends")
                          .arg(TcpServer::kDefaultPort);
            log.warning(QStringLiteral("HeadlessRun - ") + message);
            tell(message);
            return 0;
        }
        HeadlessRun run(appctxt, services);
        const int code = run.exec();
        log.debug(QStringLiteral("appctxt exited with code: %1").arg(code));
        log.info(QStringLiteral("Application exited"));
        return code;
    } catch (const std::exception& e) {
        log.error(QStringLiteral("main() - the client could not start: %1").arg(e.what()));
        tell(QString::fromUtf8(e.what()));
        return 1;
    }
}
