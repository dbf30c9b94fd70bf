/*
 * Judges whether a relative path, appended to a base address as plain text, still leads to the
 * same place. QUrl parses both addresses, their parts are compared, and the decoded path is then
 * searched for climbing segments.
 */
#include "swebaddress.h"

#include <QRegularExpression>
#include <QUrl>

bool staysBelowBaseUrl(const QString& baseUrl, const QString& relativePath) {
    const QUrl base(baseUrl, QUrl::TolerantMode);
    // Plain appending can alter the host itself: host and .example become host.example, which the
    // host comparison below refuses.
    const QUrl target(baseUrl + relativePath, QUrl::TolerantMode);
    if (!base.isValid() || !target.isValid() || target.isRelative())
        return false;
    if (target.scheme().compare(base.scheme(), Qt::CaseInsensitive) != 0)
        return false;
    if (target.host() != base.host() || target.port() != base.port())
        return false;
    if (target.userInfo() != base.userInfo())
        return false;

    const QString path = target.path(QUrl::FullyDecoded);
    if (!path.startsWith(base.path(QUrl::FullyDecoded)))
        return false;
    // Some servers take a backslash for a separator: no segment may climb either way.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    for (const QString& segment : path.split(separators)) {
        if (segment == QLatin1String(".."))
            return false;
    }
    return true;
}
