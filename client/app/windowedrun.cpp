#include "app/windowedrun.h"

#include <QGuiApplication>
#include <QIcon>
#include <QSystemTrayIcon>

#include <cstdio>
#include <exception>

#include "app/appcontext.h"
#include "app/clientservices.h"
#include "app/commandline.h"
#include "app/terminationsignals.h"
#include "base/logger.h"
#include "ui/alreadyrunning.h"
#include "ui/mainwindow.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/dialogs.h"

WindowedRun::WindowedRun(AppContext& context, ClientServices& services,
                         const DesktopHandlers& handlers, bool minimized)
    : m_context(context), m_services(services), m_handlers(handlers), m_minimized(minimized) {}

int WindowedRun::exec() {
    auto& log = tarvolog::logger();
    MainWindow window(m_context, m_services, m_handlers);
    log.debug(QStringLiteral("MainWindow created"));
    log.info(QStringLiteral("Application started"));
    if (!m_minimized) {
        window.show();
        log.debug(QStringLiteral("MainWindow showed"));
    } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        window.showMinimized();  // hidden without a tray, it could not be brought back
    }
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested,
                     [this](const QString& name) {
                         tarvolog::logger().info(name + QStringLiteral(" received: quitting"));
                         m_context.app().quit();
                     });
    return m_context.app().exec();
}

int runWindowed(int& argc, char** argv, const CommandLine& command) {
    auto& log = tarvolog::logger();
    // The windows are drawn without OpenGL: on X11 loading the GL driver would only cost start-up
    // time and some 50 MiB of memory.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    AppContext appctxt(argc, argv);
    log.debug(QStringLiteral("appctxt created"));
    try {
        // Every window carries the program's icon, the box shown before any other among them.
        QGuiApplication::setWindowIcon(QIcon(appctxt.getResource(QStringLiteral("icon/Icon.png"))));
        ClientServices services(appctxt, appctxt.crashReporter());
        SystemDialogs dialogs;
        if (!services.ownsBridgePort()) {
            // Another client holds the plugin bridge's port: this one only says so (naming
            // another user's client as such), and ends once the box is closed.
            const auto closed = [&appctxt] { appctxt.app().quit(); };
            const SocketOwner holder = services.bridgePortOwner();
            if (holder.kind == SocketOwner::Kind::OtherUser)
                alreadyrunning::showHeldByAnotherUser(dialogs, holder, closed);
            else
                alreadyrunning::show(dialogs, closed);
            appctxt.app().exec();
            return 0;
        }
        SystemDesktop desktop;
        WindowedRun run(appctxt, services, {desktop, dialogs}, command.startsMinimized());
        const int code = run.exec();
        log.debug(QStringLiteral("appctxt exited with code: %1").arg(code));
        log.info(QStringLiteral("Application exited"));
        return code;
    } catch (const std::exception& e) {
        log.error(QStringLiteral("main() - the client could not start: %1").arg(e.what()));
        std::fprintf(stderr, "TARVOSync: %s\n", e.what());
        return 1;
    }
}
