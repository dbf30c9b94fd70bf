/*
 * Builds the process-wide Qt application and routes exceptions that escape event handlers to an
 * ordered list of handlers. The constructor makes a windowed or windowless application, locates
 * the resources, then installs and initialises the handlers. Qt's dispatch passes through
 * notify(), which hands an escaped exception on. The destructor empties the list first, then lets
 * pending crash reports leave.
 */
#include "app/appcontext.h"

#include <QApplication>
#include <QSysInfo>

#include "base/appsettings.h"
#include "client/build_settings.h"
#include "crashreport/sentryclient.h"

namespace {

// Where Qt dispatches every event: an exception escaping a slot, timer or event handler
// ends here instead of ending the client. Application: QApplication or QCoreApplication.
template <class Application>
class TarvoApplication final : public Application {
  public:
    TarvoApplication(int& argc, char** argv) : Application(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Application::notify(receiver, event);
        } catch (...) {
            // Called inside the catch block, while std::current_exception() still has the
            // exception. The false after it tells Qt the event was not handled.
            handleUncaughtException(std::current_exception());
            return false;
        }
    }
};

std::unique_ptr<QCoreApplication> createApplication(int& argc, char** argv, bool headless) {
    if (headless)
        return std::make_unique<TarvoApplication<QCoreApplication>>(argc, argv);
    // Readable windows on high-density Windows screens; must precede the application.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    auto app = std::make_unique<TarvoApplication<QApplication>>(argc, argv);
    // A tray client: closing the last window hides it, only "Quit" ends the event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// Reports still under way get this long to leave when the client exits.
constexpr int kCrashReportFlushMs = 2000;

}  // namespace

AppContextConfig AppContextConfig::fromBuild() {
    AppContextConfig config;
    config.packaged = appsettings::packaged();
    config.sentryDsn = QString::fromUtf8(client::build::kSentryDsn);
    config.version = appsettings::version();
    config.environment = appsettings::environment();
    return config;
}

// Members are initialised in the header's order: m_config first, since the others read it, then
// m_app, because applicationDirPath() needs an existing application object.
AppContext::AppContext(int& argc, char** argv, AppContextConfig config)
    : m_config(std::move(config)),
      m_app(createApplication(argc, argv, m_config.headless)),
      m_resources(m_config.resourceFolders.isEmpty()
                      ? FolderResources::besideApplication(QCoreApplication::applicationDirPath())
                      : FolderResources(m_config.resourceFolders)) {
    QCoreApplication::setApplicationName(QStringLiteral("TARVOSync"));
    QCoreApplication::setApplicationVersion(m_config.version);

    // The list holds plain pointers; m_config shares ownership of the extra handlers, which keeps
    // them alive as long as the context.
    m_handlers.push_back(&m_defaultHandler);
    for (const auto& handler : m_config.extraHandlers)
        m_handlers.push_back(handler.get());
    if (m_config.packaged)
        m_handlers.push_back(&sentry());

    installExceptionHandlers(m_handlers);
    for (ExceptionHandler* handler : m_handlers)
        handler->init();
}

AppContext::~AppContext() {
    // Emptied before the members are destroyed, so that a later exception finds no handler that is
    // gone.
    installExceptionHandlers({});
    // Tests m_sentry directly, since sentry() would create a handler just to close it.
    if (m_sentry && m_sentry->scope())
        sentry::close(kCrashReportFlushMs);
}

QString AppContext::getResource(const QString& relativeName) const {
    return m_resources.getResource(relativeName);
}

SentryExceptionHandler& AppContext::sentry() {
    if (!m_sentry) {
        // The callback calls sentry() again, so it must not run before m_sentry is set: from
        // within the constructor it would start creating another handler.
        m_sentry = std::make_unique<SentryExceptionHandler>(
            m_config.sentryDsn, m_config.version, m_config.environment, [this] { onSentryInit(); });
    }
    return *m_sentry;
}

void AppContext::setSentryUser(const QJsonObject& user) {
    if (sentry::Scope* scope = sentry().scope())
        scope->setUser(user);
}

void AppContext::onSentryInit() {
    sentry::Scope* scope = sentry().scope();
    if (!scope)
        return;
    scope->setExtra(QStringLiteral("os"), osName());
    scope->setUser({});
}

QString AppContext::osName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    // On FreeBSD "freebsd" becomes "Freebsd"; an empty name has no first letter to change and is
    // returned as it is.
    QString name = QSysInfo::kernelType();
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
#endif
}
