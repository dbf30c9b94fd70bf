/*
 * Opens addresses, paths and folders on the user's desktop. openFolder picks the way for the
 * platform and acts through the Desktop interface, which SystemDesktop implements with Qt.
 */
#include "packages/desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>

#include "logger.h"

void SystemDesktop::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void SystemDesktop::openLocalPath(const QString& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool SystemDesktop::startDetached(const QString& program, const QStringList& arguments,
                                  QString* error) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The program gets an empty input instead of sharing the client's.
    process.setStandardInputFile(QProcess::nullDevice());
    // The member overload is needed: it uses the program, arguments and input file set above.
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

SystemDesktop& SystemDesktop::instance() {
    static SystemDesktop desktop;
    return desktop;
}

bool openFolder(Desktop& desktop, const QString& folder, bool create, Platform platform) {
    // mkpath also succeeds when the folder already exists, so create does no harm then.
    if (create && !QDir().mkpath(folder)) {
        tarvolog::logger().warning(QStringLiteral("openFolder - could not create the folder: ") +
                                   folder);
        return false;
    }
    const QString native = QDir::toNativeSeparators(folder);
    if (platform == Platform::Windows) {
        // openLocalPath reports no result, so true here means only that the request was made.
        desktop.openLocalPath(native);
        return true;
    }
    // The folder is an argument of its own (never parsed by a shell); "--" keeps a name that
    // starts with "-" from reading as an option of "open".
    const QString program =
        platform == Platform::MacOS ? QStringLiteral("open") : QStringLiteral("xdg-open");
    const QStringList arguments = platform == Platform::MacOS
                                      ? QStringList{QStringLiteral("--"), native}
                                      : QStringList{native};
    QString error;
    // Success means that the program started, not that it showed the folder.
    if (desktop.startDetached(program, arguments, &error))
        return true;
    tarvolog::logger().warning(
        QStringLiteral("openFolder - could not start %1: %2").arg(program, error));
    return false;
}
