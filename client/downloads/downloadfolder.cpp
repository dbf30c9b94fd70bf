#include "downloads/downloadfolder.h"

namespace downloadfolder {
namespace {

// Makes every run of separators one, keeping a leading pair when asked (a network share).
QString collapseSeparators(const QString& path, QChar separator, bool keepLeadingPair) {
    const bool share = keepLeadingPair && path.startsWith(QString(2, separator));
    QString out;
    out.reserve(path.size());
    for (QChar c : path) {
        if (c == separator && out.endsWith(separator))
            continue;
        out += c;
    }
    if (share && !out.startsWith(QString(2, separator)))
        out.prepend(separator);
    return out;
}

}  // namespace

QString projectFolderName(qint64 projectId, const QString& fileName) {
    QString name = QString::number(projectId) + QLatin1Char('_') + fileName;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Any "." before the last character marks an extension, which starts at the last ".".
    const int firstDot = name.indexOf(QLatin1Char('.'));
    if (firstDot >= 0 && firstDot < name.size() - 1)
        name.truncate(name.lastIndexOf(QLatin1Char('.')));
    return name;
}

QString joinWindows(const QString& base, const QString& name) {
    QString path = base + QLatin1Char('\\') + name;
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return collapseSeparators(path, QLatin1Char('\\'), true);
}

QString joinPosix(const QString& base, const QString& name) {
    return collapseSeparators(base + QLatin1Char('/') + name, QLatin1Char('/'), false);
}

}  // namespace downloadfolder
