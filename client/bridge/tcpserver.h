#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>

#include "crashreport/crashreporter.h"

class QTcpSocket;

// Takes a plugin's request and returns the answer; throws to give an error answer.
using RequestHandler = std::function<nlohmann::ordered_json(const nlohmann::ordered_json&)>;

// The plugin bridge: one JSON request and one JSON answer per connection on 127.0.0.1.
// Connections are served one at a time, in the order they arrive. The wait for a request runs
// on the event loop, so a slow plugin never freezes the window.
class TcpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcpServer)

  public:
    static constexpr quint16 kDefaultPort = 7009;
    static constexpr int kReadTimeoutMs = 1000;
    static constexpr qsizetype kMaxRequestSize = 16 * 1024 * 1024;

    // Starts listening at once; never fails (see isListening). Port 0 picks a free port.
    // reporter: where failures (unreadable requests, failed requests) and breadcrumbs go.
    TcpServer(RequestHandler handler, quint16 port, CrashReporter& reporter,
              QObject* parent = nullptr);

    // False when another process holds the port: the single-instance check.
    bool isListening() const { return m_listener.isListening(); }
    quint16 serverPort() const { return m_listener.serverPort(); }

    void onNewConnection();

  private:
    void serveNext();
    void onReadTimeout();
    void consumeRequest(bool finalAttempt);
    void logReadFailure();
    void reportUnreadable(std::exception_ptr failure);
    void reportLostAnswer(QTcpSocket* socket);
    void stopReading();
    void emitMessageAsJson(QTcpSocket* socket, const nlohmann::ordered_json& request);
    void finishCurrent();

    RequestHandler m_handler;
    CrashReporter& m_reporter;
    QTcpServer m_listener;
    std::deque<QPointer<QTcpSocket>> m_waiting;
    QPointer<QTcpSocket> m_current;
    QByteArray m_request;
    QTimer m_readTimer;
    bool m_serving = false;
};
