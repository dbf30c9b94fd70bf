#pragma once

#include <QProcess>

// The process of one downloader. On Linux the kernel ends it as soon as the client ends, however
// that happens (a crash, SIGKILL, the X server gone with the desktop session), so that no
// downloader goes on writing into the user's folders without its client. A clean quit stops it
// before that (Downloaders::stopAll). Elsewhere it is a plain QProcess.
class DownloaderProcess final : public QProcess {
  public:
    explicit DownloaderProcess(QObject* parent = nullptr);

  protected:
    void setupChildProcess() override;

  private:
    qint64 m_clientPid;
};
