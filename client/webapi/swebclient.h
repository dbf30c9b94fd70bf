#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "webapi/swebexceptions.h"
#include "crashreport/crashreporter.h"

// Client of the farm's web API ("sweb"): JSON over HTTPS with the user's API key in the
// "x-auth-token" header.
//
// Calls are synchronous for their callers: each waits for its answer in a local event loop that
// keeps timers, sockets and painting alive but holds back user input. Code that runs inside that
// loop (a poll timer, a plugin request) may start another call; each call keeps its state on its
// own stack frame, so nested calls are independent of each other.
//
// Failures are thrown: InvalidKeyException (401), EmptySafeException (402), HttpStatusError (other
// 400-599), UnknownStatusError (any other status but 200), TransportError / RequestTimeoutError,
// JsonDecodeError (a 200 that is not JSON).
class SwebClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SwebClient)

  public:
    using Json = nlohmann::ordered_json;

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
    Json getDownloadableProjects();
    // POST "api/projects". Sets fields["email"] to defaultEmail() first when it has none
    // (in place, so the caller sees what was sent). fields must be a JSON object.
    Json createProject(Json& fields);
    // GET "api/projects/<id>/validate-upload?filename=<form-encoded name>".
    Json validateUpload(qint64 projectId, const QString& filename);

    Json getJson(const QString& path);
    Json postJson(const QString& path, const Json& body);

    // application/x-www-form-urlencoded form of one value: "my scene&v2" -> "my+scene%26v2".
    static QByteArray formEncode(const QString& value);

  private:
    enum class Verb { Get, Post };
    Json request(Verb verb, const QString& path, const QByteArray& body);

    QString m_apiKey;
    QString m_defaultEmail;
    QString m_baseUrl;
    CrashReporter& m_reporter;
    Options m_options;
    QNetworkAccessManager* m_network;
};
