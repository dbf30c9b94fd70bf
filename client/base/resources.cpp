/*
 * Finds a shipped file by trying its relative name in each folder, in list order, and throws when
 * none has it.
 */
#include "base/resources.h"

#include <QDir>
#include <QFileInfo>

ResourceNotFoundError::ResourceNotFoundError(const QString& relativeName)
    : std::runtime_error(
          QStringLiteral("Could not find the resource %1").arg(relativeName).toStdString()),
      m_relativeName(relativeName) {}

FolderResources::FolderResources(QStringList folders) : m_folders(std::move(folders)) {}

FolderResources FolderResources::besideApplication(const QString& applicationDir) {
    const QDir dir(applicationDir);
    // From /opt/app/bin the second entry becomes /opt/app/share/tarvosync/resources. cleanPath
    // works on the text alone, so a folder need not exist.
    return FolderResources({
        QDir::cleanPath(dir.filePath(QStringLiteral("resources"))),
        QDir::cleanPath(dir.filePath(QStringLiteral("../share/tarvosync/resources"))),
        QDir::cleanPath(dir.filePath(QStringLiteral("../libexec/tarvosync"))),
    });
}

QString FolderResources::getResource(const QString& relativeName) const {
    // An empty name would resolve to the folder itself, which exists and would pass as a match.
    if (!relativeName.isEmpty()) {
        for (const QString& folder : m_folders) {
            const QFileInfo candidate(QDir(folder), relativeName);
            if (candidate.exists())
                return QDir::cleanPath(candidate.absoluteFilePath());
        }
    }
    throw ResourceNotFoundError(relativeName);
}
