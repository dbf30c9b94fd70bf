#pragma once

#include <QByteArray>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "crashreport/sentryprotocol.h"

namespace sentry {

// Posts envelopes to the service from a thread of its own, so that no caller waits for the
// network. Failures are logged (without the DSN) and otherwise ignored.
class HttpTransport final {
  public:
    HttpTransport(const Dsn& dsn, const QString& clientVersion);
    ~HttpTransport();
    Q_DISABLE_COPY_MOVE(HttpTransport)

    // From any thread. Dropped when too many reports are already waiting.
    void send(const QByteArray& envelope);
    // True when nothing is waiting any more.
    bool flush(int timeoutMs);
    // Waits for what is under way (at most timeoutMs), then stops the thread.
    void shutdown(int timeoutMs);

  private:
    class Worker;
    void finished();

    static constexpr int kMaxPending = 32;

    QThread m_thread;
    Worker* m_worker = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_pending = 0;
    bool m_closed = false;
};

}  // namespace sentry
