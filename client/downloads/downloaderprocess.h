#pragma once

#include <QProcess>

// The process of one downloader. It runs at low priority, so that the user's applications always
// win the processor and the disk: on Linux nice 10 and the lowest best-effort I/O level, on
// Windows the below-normal priority class (and the downloader enters background mode itself).
// The client keeps its own priority.
//
// On Linux the kernel also ends it as soon as the client ends, however that happens (a crash,
// SIGKILL, the X server gone with the desktop session), so that no downloader goes on writing
// into the user's folders without its client. A clean quit stops it before that
// (Downloaders::stopAll).
class DownloaderProcess final : public QProcess {
  public:
    // The processor priority of a downloader: the nice value on Linux.
    static constexpr int kNiceValue = 10;
    // Its disk priority on Linux: best-effort class, lowest level.
    static constexpr int kIoPriorityLevel = 7;

    explicit DownloaderProcess(QObject* parent = nullptr);

  protected:
    void setupChildProcess() override;

  private:
    qint64 m_clientPid;
};
