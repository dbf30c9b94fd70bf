#include "webapi/swebclient.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>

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
      m_options(std::move(options)),
      m_network(new QNetworkAccessManager(this)) {}

void SwebClient::setApiKey(const QString& apiKey) {
    m_apiKey = trimmedKey(apiKey);
}

SwebClient::Json SwebClient::getDownloadableProjects() {
    Json answer = getJson(QStringLiteral("api/projects/downloadable?secure"));
    if (!answer.is_object()) {
        throw JsonDecodeError(
            QStringLiteral("The list of downloadable projects is not a JSON object"));
    }
    return answer;
}

SwebClient::Json SwebClient::createProject(Json& fields) {
    if (!fields.is_object()) {
        throw std::invalid_argument("The fields of a new project must be a JSON object");
    }
    if (!fields.contains("email"))
        fields["email"] = m_defaultEmail.toStdString();
    return postJson(QStringLiteral("api/projects"), fields);
}

SwebClient::Json SwebClient::validateUpload(qint64 projectId, const QString& filename) {
    const QString path = QStringLiteral("api/projects/%1/validate-upload?filename=%2")
                             .arg(projectId)
                             .arg(QString::fromLatin1(formEncode(filename)));
    return getJson(path);
}

SwebClient::Json SwebClient::getJson(const QString& path) {
    return request(Verb::Get, path, QByteArray());
}

SwebClient::Json SwebClient::postJson(const QString& path, const Json& body) {
    return request(Verb::Post, path, QByteArray::fromStdString(body.dump()));
}

QByteArray SwebClient::formEncode(const QString& value) {
    // toPercentEncoding keeps letters, digits and "-._~" and writes capital hex digits.
    return QUrl::toPercentEncoding(value, " ").replace(' ', '+');
}

SwebClient::Json SwebClient::request(Verb verb, const QString& path, const QByteArray& body) {
    const QString verbText = verb == Verb::Get ? QStringLiteral("GET") : QStringLiteral("POST");
    if (!isSendableKey(m_apiKey))
        throw InvalidKeyException();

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

    QPointer<QNetworkReply> reply =
        verb == Verb::Get ? m_network->get(request) : m_network->post(request, body);

    // Everything the wait needs lives here, not in members: a call nested inside this loop (a
    // poll timer, a plugin request) runs its own wait and cannot disturb this one.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        if (reply)
            reply->abort();
        loop.quit();
    });
    deadline.start(m_options.timeout);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    if (!reply)
        throw TransportError(QStringLiteral("The request %1 %2 was cancelled").arg(verbText, path));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply.data(), [](QNetworkReply* r) { r->deleteLater(); });

    if (timedOut) {
        throw RequestTimeoutError(QStringLiteral("No answer from the server to %1 %2 within %3 s")
                                      .arg(verbText, path)
                                      .arg(m_options.timeout.count() / 1000.0));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!isHttpAnswer(*reply, status))
        throw TransportError(reply->errorString());

    m_reporter.addBreadcrumb(QStringLiteral("sweb"), QStringLiteral("status %1").arg(status));
    QByteArray answer = reply->readAll();

    if (status == 200) {
        try {
            return Json::parse(answer.constBegin(), answer.constEnd());
        } catch (const Json::parse_error& e) {
            throw JsonDecodeError(QStringLiteral("The answer to %1 %2 is not valid JSON: %3")
                                      .arg(verbText, path, QString::fromUtf8(e.what())));
        }
    }
    if (status == 401)
        throw InvalidKeyException();
    if (status == 402)
        throw EmptySafeException();
    if (status >= 400 && status <= 599) {
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw HttpStatusError(status, std::move(answer),
                              httpErrorMessage(status, reason, verbText, path));
    }
    throw UnknownStatusError(status);
}
