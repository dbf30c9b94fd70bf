#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A FIFO at a path, for code that must never wait on one. Should a reader wait in open() for
// a writer all the same, one comes (and goes at once), so the reader sees an empty file and
// the test fails on what it read instead of hanging.
class ReleasedFifo final {
  public:
    explicit ReleasedFifo(const QString& path) : m_path(QFile::encodeName(path)) {
        m_created = ::mkfifo(m_path.constData(), 0600) == 0;
        m_releaser = std::thread([this] {
            while (!m_stop) {
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~ReleasedFifo() {
        m_stop = true;
        m_releaser.join();
    }
    ReleasedFifo(const ReleasedFifo&) = delete;
    ReleasedFifo& operator=(const ReleasedFifo&) = delete;

    bool created() const { return m_created; }

  private:
    QByteArray m_path;
    bool m_created = false;
    std::atomic_bool m_stop{false};
    std::thread m_releaser;
};
#endif
