#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/asyncresult.h"
#include "crashreport/crashreporter.h"
#include "webapi/swebexceptions.h"

// Client of the farm's web API ("sweb"): JSON over HTTPS with the user's API key in the
// "x-auth-token" header.
//
// Every call returns at once; its Result reaches `done` later, from the event loop, and only
// while `context` lives. Destroying the context abandons the call: the request is aborted and
// `done` never runs. Calls are independent of each other and may overlap.
//
// A failed Result holds the failure that get() rethrows: InvalidKeyException (401),
// EmptySafeException (402), HttpStatusError (other 400-599), UnknownStatusError (any other status
// but 200), TransportError / RequestTimeoutError, JsonDecodeError (a 200 that is not JSON).
class SwebClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SwebClient)

  public:
    using Json = nlohmann::ordered_json;
    using Result = AsyncResult<Json>;
    using Callback = std::function<void(Result)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    struct Options {
        // Longest wait for one whole exchange; a passed limit is a RequestTimeoutError.
        std::chrono::milliseconds timeout = kDefaultTimeout;
    };

    // baseUrl: the web site's base address; request paths are appended to it unchanged.
    // reporter: where the breadcrumbs of the requests go.
    SwebClient(const QString& apiKey, const QString& baseUrl, CrashReporter& reporter,
               QObject* parent = nullptr);
    SwebClient(const QString& apiKey, const QString& baseUrl, CrashReporter& reporter,
               Options options, QObject* parent = nullptr);

    // The key is stored without surrounding white space.
    QString apiKey() const { return m_apiKey; }
    void setApiKey(const QString& apiKey);

    // The e-mail for project creation when the caller gives none (the account's, after a poll).
    QString defaultEmail() const { return m_defaultEmail; }
    void setDefaultEmail(const QString& email) { m_defaultEmail = email; }

    QString baseUrl() const { return m_baseUrl; }

    // GET "api/projects/downloadable?secure"; the answer must be a JSON object.
    void getDownloadableProjects(QObject* context, Callback done);
    // POST "api/projects". Sets fields["email"] to defaultEmail() first when it has none
    // (in place, before returning, so the caller sees what is sent). fields must be a JSON
    // object; otherwise the Result is an std::invalid_argument.
    void createProject(Json& fields, QObject* context, Callback done);
    // GET "api/projects/<id>/validate-upload?filename=<form-encoded name>".
    void validateUpload(qint64 projectId, const QString& filename, QObject* context, Callback done);

    void getJson(const QString& path, QObject* context, Callback done);
    void postJson(const QString& path, const Json& body, QObject* context, Callback done);

    // application/x-www-form-urlencoded form of one value: "my scene&v2" -> "my+scene%26v2".
    static QByteArray formEncode(const QString& value);

  private:
    enum class Verb { Get, Post };
    void request(Verb verb, const QString& path, const QByteArray& body, QObject* context,
                 Callback done);
    // The Result of a finished exchange.
    Result answerOf(QNetworkReply& reply, bool timedOut, const QString& verbText,
                    const QString& path);

    QString m_apiKey;
    QString m_defaultEmail;
    QString m_baseUrl;
    CrashReporter& m_reporter;
    Options m_options;
    QNetworkAccessManager* m_network;
};
