/*
 * Turns an HTTP GET into one callback that carries either a body or a classified failure. Both
 * public fetches go through get(), which counts the fetch as pending, turns down addresses other
 * than http and https, and otherwise sorts the finished reply into too large, timed out, network
 * error, bad status or body. fetchDocument() adds only the parsing. One closure ends every path:
 * it lowers the count, then calls back if the context still exists.
 */
#include "updates/sitefetcher.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {

// Decides Failure::connection. An error outside the list, such as TimeoutError, gives false; its
// name can still reach the caller through errorName().
bool isConnectionFailure(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::SslHandshakeFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
        case QNetworkReply::UnknownProxyError:
            return true;
        default:
            return false;
    }
}

QString errorName(QNetworkReply::NetworkError error) {
    // valueToKey() returns null for a value the enum does not list, hence the generic name.
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QStringLiteral("NetworkError");
}

// Calls back once on the next turn of the event loop, the way a network answer would.
void callLater(QObject* guard, const QPointer<QObject>& context, SiteFetcher::BodyCallback done,
               SiteFetcher::BodyResult result) {
    // The timer is tied to guard, so a fetcher destroyed before the next turn drops the call.
    QTimer::singleShot(0, guard, [context, done = std::move(done), result = std::move(result)] {
        if (context)
            done(result);
    });
}

}  // namespace

SiteFetcher::SiteFetcher(std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_timeout(timeout), m_network(new QNetworkAccessManager(this)) {}

SiteFetcher::~SiteFetcher() {
    // Replies still waiting end here without calling back.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>()) {
        // Disconnecting comes first because abort() emits finished(), which would otherwise run
        // the handler from inside the destructor.
        reply->disconnect(this);
        reply->abort();
    }
}

void SiteFetcher::fetchDocument(const QUrl& url, QObject* context, DocumentCallback done) {
    get(url, context, [done = std::move(done)](const BodyResult& fetched) {
        DocumentResult result;
        if (!fetched.body) {
            result.failure = fetched.failure;
        } else {
            try {
                // A malformed document becomes an ordinary failure, so callers find it in the same
                // struct as network trouble.
                result.document = UpdateDocument::parse(*fetched.body);
            } catch (const UpdateDocumentError& e) {
                result.failure = {false, QStringLiteral("JSONDecodeError"),
                                  QString::fromUtf8(e.what())};
            }
        }
        done(result);
    });
}

void SiteFetcher::fetchBody(const QUrl& url, QObject* context, BodyCallback done) {
    get(url, context, std::move(done));
}

void SiteFetcher::get(const QUrl& url, QObject* context, BodyCallback done) {
    ++m_pending;
    QPointer<QObject> guard(context);
    auto finish = [this, guard, done = std::move(done)](const BodyResult& result) {
        // The count drops even when the context is gone, and before the callback, so a callback
        // that reads pending() finds its own fetch already ended.
        --m_pending;
        if (guard)
            done(result);
    };

    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        callLater(this, context, std::move(finish),
                  {std::nullopt,
                   {false, QStringLiteral("InvalidURL"),
                    QStringLiteral("not a web address: ") + url.toString()}});
        return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);

    // Shared by both handlers: abort() gives the same OperationCanceledError as the time-out, and
    // only this flag tells them apart. A body of exactly 33554432 bytes still passes; one byte
    // more sets it.
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received) {
        if (received > kMaxBodySize && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(
        reply, &QNetworkReply::finished, this, [this, reply, tooLarge, finish = std::move(finish)] {
            // The reply is the sender of the signal being handled, so it may only be deleted
            // later.
            reply->deleteLater();
            BodyResult result;
            const auto error = reply->error();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (*tooLarge) {
                result.failure = {
                    false, QStringLiteral("TooLarge"),
                    QStringLiteral("the answer is larger than %1 bytes").arg(kMaxBodySize)};
            } else if (error == QNetworkReply::OperationCanceledError) {
                // Only the transfer time-out cancels a request that is still ours.
                result.failure = {false, QStringLiteral("Timeout"),
                                  QStringLiteral("no answer within %1 ms").arg(m_timeout.count())};
            } else if (error != QNetworkReply::NoError && status == 0) {
                // Status 0 means that no HTTP status arrived. A 404 also sets a Qt error, but its
                // status sends it on to the next branch, where it becomes HTTPError.
                result.failure = {isConnectionFailure(error), errorName(error),
                                  reply->errorString()};
            } else if (status < 200 || status > 299) {
                result.failure = {false, QStringLiteral("HTTPError"),
                                  QStringLiteral("HTTP status %1").arg(status)};
            } else {
                result.body = reply->readAll();
            }
            finish(result);
        });
}
