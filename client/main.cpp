// TARVOSync: the mode from the command line, the log, then the application context, the
// services, the main window and the event loop; or with --headless the same without a window.
#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <exception>

#include "app/appcontext.h"
#include "app/clientservices.h"
#include "app/commandline.h"
#include "app/headlessrun.h"
#include "app/terminationsignals.h"
#include "base/logger.h"
#include "ui/alreadyrunning.h"
#include "ui/mainwindow.h"
#include "ui/processlauncher.h"
#include "ui/widgets/desktop.h"
#include "ui/widgets/dialogs.h"

int main(int argc, char** argv) {
    const CommandLine command = CommandLine::parse(argc, argv);
    if (command.endsAtOnce())  // --help, --version or a mistake
        return command.printAndExit();
    QString error;
    if (!tarvolog::initLogging(&error)) {
        std::fprintf(stderr, "TARVOSync: cannot open the log: %s\n", qPrintable(error));
        return 1;
    }
    if (command.mode() == CommandLine::Mode::Headless)
        return runHeadless(argc, argv, command);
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
        SystemProcessLauncher launcher;
        MainWindow window(appctxt, services, {desktop, launcher, dialogs});
        log.debug(QStringLiteral("MainWindow created"));
        log.info(QStringLiteral("Application started"));
        window.show();
        log.debug(QStringLiteral("MainWindow showed"));
        services.resumeUploads();
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::terminationRequested,
                         [&appctxt](const QString& name) {
                             tarvolog::logger().info(name + QStringLiteral(" received: quitting"));
                             appctxt.app().quit();
                         });
        const int code = appctxt.app().exec();
        log.debug(QStringLiteral("appctxt exited with code: %1").arg(code));
        log.info(QStringLiteral("Application exited"));
        return code;
    } catch (const std::exception& e) {
        log.error(QStringLiteral("main() - the client could not start: %1").arg(e.what()));
        std::fprintf(stderr, "TARVOSync: %s\n", e.what());
        return 1;
    }
}
