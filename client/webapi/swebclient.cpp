#include "webapi/swebclient.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "base/boundedjson.h"
#include "base/webaddress.h"

namespace {

QString trimmedKey(const QString& key) {
    return key.trimmed();
}

// A key with a line break or another control character inside could add headers of its own to
// the request; no valid key holds one.
bool isSendableKey(const QString& key) {
    return std::none_of(key.begin(), key.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Qt reports HTTP error statuses as content, protocol or server errors (codes from 201 up); the
// lower codes are failures below HTTP (connection, TLS, cancellation), where no answer counts.
bool isHttpAnswer(const QNetworkReply& reply, int status) {
    return status > 0 && (reply.error() == QNetworkReply::NoError || reply.error() >= 201);
}

QString httpErrorMessage(int status, const QString& reason, const QString& verb,
                         const QString& path) {
    const QString kind =
        status < 500 ? QStringLiteral("Client Error") : QStringLiteral("Server Error");
    return QStringLiteral("%1 %2: %3 for %4 %5").arg(status).arg(kind, reason, verb, path);
}

}  // namespace

SwebClient::SwebClient(const QString& apiKey, const QString& baseUrl, CrashReporter& reporter,
                       QObject* parent)
    : SwebClient(apiKey, baseUrl, reporter, Options{}, parent) {}

SwebClient::SwebClient(const QString& apiKey, const QString& baseUrl, CrashReporter& reporter,
                       Options options, QObject* parent)
    : QObject(parent),
      m_apiKey(trimmedKey(apiKey)),
      // Paths are appended as text: without the final "/" a path could change the host.
      m_baseUrl(withTrailingSlash(baseUrl)),
      m_reporter(reporter),
      m_options(options),
      m_network(new QNetworkAccessManager(this)) {}

void SwebClient::setApiKey(const QString& apiKey) {
    m_apiKey = trimmedKey(apiKey);
}

void SwebClient::getDownloadableProjects(QObject* context, Callback done) {
    getJson(QStringLiteral("api/projects/downloadable?secure"), context,
            [done = std::move(done)](Result result) {
                if (result.ok() && !result.get().is_object()) {
                    result = Result::failure(std::make_exception_ptr(JsonDecodeError(
                        QStringLiteral("The list of downloadable projects is not a JSON object"))));
                }
                done(std::move(result));
            });
}

void SwebClient::createProject(Json& fields, QObject* context, Callback done) {
    if (!fields.is_object()) {
        const auto failure = std::make_exception_ptr(
            std::invalid_argument("The fields of a new project must be a JSON object"));
        deliverLater(context,
                     [done = std::move(done), failure] { done(Result::failure(failure)); });
        return;
    }
    if (!fields.contains("email"))
        fields["email"] = m_defaultEmail.toStdString();
    postJson(QStringLiteral("api/projects"), fields, context, std::move(done));
}

void SwebClient::validateUpload(qint64 projectId, const QString& filename, QObject* context,
                                Callback done) {
    const QString path = QStringLiteral("api/projects/%1/validate-upload?filename=%2")
                             .arg(projectId)
                             .arg(QString::fromLatin1(formEncode(filename)));
    getJson(path, context, std::move(done));
}

void SwebClient::getJson(const QString& path, QObject* context, Callback done) {
    request(Verb::Get, path, QByteArray(), context, std::move(done));
}

void SwebClient::postJson(const QString& path, const Json& body, QObject* context, Callback done) {
    request(Verb::Post, path, QByteArray::fromStdString(body.dump()), context, std::move(done));
}

QByteArray SwebClient::formEncode(const QString& value) {
    // toPercentEncoding keeps letters, digits and "-._~" and writes capital hex digits.
    return QUrl::toPercentEncoding(value, " ").replace(' ', '+');
}

void SwebClient::request(Verb verb, const QString& path, const QByteArray& body, QObject* context,
                         Callback done) {
    const QString verbText = verb == Verb::Get ? QStringLiteral("GET") : QStringLiteral("POST");
    if (!isSendableKey(m_apiKey)) {
        deliverLater(context, [done = std::move(done)] {
            done(Result::failure(std::make_exception_ptr(InvalidKeyException())));
        });
        return;
    }

    QNetworkRequest request(QUrl(m_baseUrl + path, QUrl::TolerantMode));
    // Sent even when empty; Qt drops a header whose value is a null array.
    QByteArray key = m_apiKey.toUtf8();
    if (key.isNull())
        key = QByteArray("", 0);
    request.setRawHeader("x-auth-token", key);
    request.setRawHeader("Content-type", "application/json");
    request.setRawHeader("Accept", "application/json");
    // A redirect would carry the key to wherever the answer points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    // Only the relative path: never the base address or the key.
    m_reporter.addBreadcrumb(QStringLiteral("sweb"), verbText + QLatin1Char(' ') + path);

    QNetworkReply* reply =
        verb == Verb::Get ? m_network->get(request) : m_network->post(request, body);

    // The time limit belongs to the reply: it ends with it.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty("timedOut", true);
        reply->abort();
    });
    deadline->start(m_options.timeout);

    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    const QMetaObject::Connection answer =
        connect(reply, &QNetworkReply::finished, context,
                [this, reply, verbText, path, done = std::move(done)] {
                    done(answerOf(*reply, reply->property("timedOut").toBool(), verbText, path));
                });
    // An abandoned call stops its exchange. Its receiver is still connected while it is being
    // destroyed: it must not hear of the abort.
    connect(context, &QObject::destroyed, reply, [reply, answer] {
        disconnect(answer);
        reply->abort();
    });
}

SwebClient::Result SwebClient::answerOf(QNetworkReply& reply, bool timedOut,
                                        const QString& verbText, const QString& path) {
    try {
        if (timedOut) {
            throw RequestTimeoutError(
                QStringLiteral("No answer from the server to %1 %2 within %3 s")
                    .arg(verbText, path)
                    .arg(m_options.timeout.count() / 1000.0));
        }
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!isHttpAnswer(reply, status))
            throw TransportError(reply.errorString());

        m_reporter.addBreadcrumb(QStringLiteral("sweb"), QStringLiteral("status %1").arg(status));
        QByteArray answer = reply.readAll();

        if (status == 200) {
            try {
                return Result::success(parseBoundedJson(answer));
            } catch (const Json::parse_error& e) {
                throw JsonDecodeError(QStringLiteral("The answer to %1 %2 is not valid JSON: %3")
                                          .arg(verbText, path, QString::fromUtf8(e.what())));
            } catch (const JsonTooDeepError& e) {
                throw JsonDecodeError(QStringLiteral("The answer to %1 %2 is refused: %3")
                                          .arg(verbText, path, QString::fromUtf8(e.what())));
            }
        }
        if (status == 401)
            throw InvalidKeyException();
        if (status == 402)
            throw EmptySafeException();
        if (status >= 400 && status <= 599) {
            const QString reason =
                reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            throw HttpStatusError(status, std::move(answer),
                                  httpErrorMessage(status, reason, verbText, path));
        }
        throw UnknownStatusError(status);
    } catch (...) {
        return Result::currentFailure();
    }
}
