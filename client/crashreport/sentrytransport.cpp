#include "crashreport/sentrytransport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <functional>

#include "base/logger.h"

namespace sentry {

class HttpTransport::Worker final : public QObject {
  public:
    Worker(const Dsn& dsn, const QString& clientVersion, std::function<void()> onFinished)
        : m_url(dsn.envelopeUrl),
          m_auth(authHeader(dsn, clientVersion)),
          m_userAgent(QStringLiteral("tarvosync/%1").arg(clientVersion).toUtf8()),
          m_onFinished(std::move(onFinished)),
          m_manager(new QNetworkAccessManager(this)) {}

    void post(const QByteArray& envelope) {
        QNetworkRequest request(m_url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArray("application/x-sentry-envelope"));
        request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
        request.setRawHeader("X-Sentry-Auth", m_auth);
        request.setTransferTimeout(kTimeoutMs);
        QNetworkReply* reply = m_manager->post(request, envelope);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status >= 300) {
                // The error text would name the service's address: only codes are logged.
                tarvolog::logger().warning(
                    QStringLiteral(
                        "Sentry - crash report not delivered (network error %1, HTTP status %2)")
                        .arg(reply->error())
                        .arg(status));
            }
            reply->deleteLater();
            m_onFinished();
        });
    }

  private:
    static constexpr int kTimeoutMs = 30000;

    const QUrl m_url;
    const QByteArray m_auth;
    const QByteArray m_userAgent;
    const std::function<void()> m_onFinished;
    QNetworkAccessManager* m_manager;
};

HttpTransport::HttpTransport(const Dsn& dsn, const QString& clientVersion)
    : m_worker(new Worker(dsn, clientVersion, [this] { finished(); })) {
    m_thread.setObjectName(QStringLiteral("crash reports"));
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

HttpTransport::~HttpTransport() {
    shutdown(0);
}

void HttpTransport::send(const QByteArray& envelope) {
    // Posted under the lock: once shutdown() has marked the transport closed, the worker may
    // be gone.
    std::lock_guard lock(m_mutex);
    if (m_closed || m_pending >= kMaxPending)
        return;
    ++m_pending;
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, envelope] { worker->post(envelope); }, Qt::QueuedConnection);
}

void HttpTransport::finished() {
    std::lock_guard lock(m_mutex);
    --m_pending;
    m_idle.notify_all();
}

bool HttpTransport::flush(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_pending == 0; });
}

void HttpTransport::shutdown(int timeoutMs) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
    }
    flush(timeoutMs);
    m_thread.quit();
    m_thread.wait();
}

}  // namespace sentry
