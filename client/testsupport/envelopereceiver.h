#pragma once

#include <httplib.h>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A stand-in for the crash-report service on 127.0.0.1: takes envelopes and decodes them.
class EnvelopeReceiver final {
  public:
    struct Request {
        std::string path;
        std::multimap<std::string, std::string> headers;  // names in lower case
        QByteArray body;
    };
    struct Envelope {
        QJsonObject header;
        QJsonObject itemHeader;
        QByteArray payload;
        QJsonObject event;
    };

    EnvelopeReceiver();
    ~EnvelopeReceiver();

    int port() const { return m_port; }
    // "http://<key>@127.0.0.1:<port>/<project>"
    QString dsn(const QString& key = QStringLiteral("publickey"),
                const QString& project = QStringLiteral("42")) const;

    std::vector<Request> requests() const;
    // The events received so far, decoded; a malformed envelope fails the calling test.
    QList<Envelope> envelopes() const;
    static Envelope decode(const QByteArray& body);
    static std::string header(const Request& request, const std::string& name);

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
};
