#pragma once

#include <QString>

// Where one project's files go and which of them: an immutable value.
class DownloadSetting final {
  public:
    DownloadSetting(QString localFolder, QString filter, QString remoteSubfolder)
        : m_localFolder(std::move(localFolder)),
          m_filter(std::move(filter)),
          m_remoteSubfolder(std::move(remoteSubfolder)) {}

    // The local folder kept in step with the project.
    const QString& localFolder() const { return m_localFolder; }
    // Glob pattern a file must match to be downloaded; empty means every file.
    const QString& filter() const { return m_filter; }
    // Path inside the remote folders ("/" between parts) the download is limited to; empty
    // means the whole of each folder.
    const QString& remoteSubfolder() const { return m_remoteSubfolder; }

    friend bool operator==(const DownloadSetting&, const DownloadSetting&) = default;

  private:
    QString m_localFolder;
    QString m_filter;
    QString m_remoteSubfolder;
};
