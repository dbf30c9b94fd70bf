#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>

// A resource name without a file among the resources.
class ResourceNotFoundError : public std::runtime_error {
  public:
    explicit ResourceNotFoundError(const QString& relativeName);
    QString relativeName() const { return m_relativeName; }

  private:
    QString m_relativeName;
};

// Finds the files that ship with the client ("style.css", "icon/Icon.png", the downloader).
class ResourceLookup {
  public:
    virtual ~ResourceLookup() = default;
    // The full path of the resource; throws ResourceNotFoundError when it does not exist.
    virtual QString getResource(const QString& relativeName) const = 0;
};

// Looks through a list of folders, first match wins.
class FolderResources final : public ResourceLookup {
  public:
    explicit FolderResources(QStringList folders);
    // The folders of a client started from `applicationDir`: "resources" beside it (build
    // tree, Windows install), then "../share/tarvosync/resources" and "../libexec/tarvosync"
    // (installed on Linux).
    static FolderResources besideApplication(const QString& applicationDir);

    QString getResource(const QString& relativeName) const override;
    const QStringList& folders() const { return m_folders; }

  private:
    QStringList m_folders;
};
