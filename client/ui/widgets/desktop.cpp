/*
 * Vets web addresses and folder paths before they reach the virtual openers, so a derived desktop
 * is handed only requests that passed the checks here.
 */
#include "ui/widgets/desktop.h"

#include <QDesktopServices>
#include <QDir>

#include "base/logger.h"

bool Desktop::openWebPage(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty()) {
        if (!address.isEmpty() && address != QLatin1String("#"))
            tarvolog::logger().warning(
                QStringLiteral("Desktop.openWebPage() - not a web address: %1").arg(address));
        return false;
    }
    return openUrl(url);
}

bool Desktop::openFolder(const QString& path, bool create) {
    if (path.isEmpty())
        return false;
    // A failed creation is only logged: the folder is still requested, and that request alone
    // decides the result.
    if (create && !QDir().mkpath(path))
        tarvolog::logger().error(
            QStringLiteral("Desktop.openFolder() - cannot create the folder %1").arg(path));
    return showFolder(QDir::toNativeSeparators(path));
}

bool SystemDesktop::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
