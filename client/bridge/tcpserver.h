#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/asyncresult.h"
#include "bridge/socketowners.h"
#include "crashreport/crashreporter.h"

class QTcpSocket;

// The answer to a plugin's request, or the failure that becomes its error answer.
using BridgeAnswer = AsyncResult<nlohmann::ordered_json>;
// Hands the answer to the bridge, at once or later; only its first call counts.
using BridgeResponder = std::function<void(BridgeAnswer)>;
// Takes a plugin's request and answers it through the responder (a failure thrown before that
// is answered as an error too).
using RequestHandler =
    std::function<void(const nlohmann::ordered_json& request, BridgeResponder respond)>;

// The plugin bridge: one JSON request and one JSON answer per connection on 127.0.0.1.
// Requests are read one at a time, in the order the connections arrive; while one waits for
// its answer (the web API), the next ones are read and handled. Every wait runs on the event
// loop, so neither a slow plugin nor a slow web API freezes the window.
//
// Only the processes of this user are served: a connection from another user's process, or
// from one whose owner cannot be told, is closed before a byte of it is read.
class TcpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcpServer)

  public:
    using Responder = BridgeResponder;

    static constexpr quint16 kDefaultPort = 7009;
    static constexpr int kReadTimeoutMs = 1000;
    static constexpr qsizetype kMaxRequestSize = 16 * 1024 * 1024;

    // Starts listening at once; never fails (see isListening). Port 0 picks a free port.
    // owners: who is at the far end of a connection; reporter: where failures (unreadable
    // requests, failed requests) and breadcrumbs go.
    TcpServer(RequestHandler handler, quint16 port, const SocketOwners& owners,
              CrashReporter& reporter, QObject* parent = nullptr);

    // False when another process holds the port: the single-instance check.
    bool isListening() const { return m_listener.isListening(); }
    quint16 serverPort() const { return m_listener.serverPort(); }

    void onNewConnection();

  private:
    bool servesPeerOf(const QTcpSocket& socket) const;
    void serveNext();
    void onReadTimeout();
    void consumeRequest(bool finalAttempt);
    void logReadFailure();
    void reportUnreadable(const std::exception_ptr& failure);
    void refuseRequest(std::exception_ptr failure);
    void reportLostAnswer(QTcpSocket* socket);
    void stopReading();
    void emitMessageAsJson(QTcpSocket* socket, const nlohmann::ordered_json& request);
    void writeAnswer(QTcpSocket* socket, BridgeAnswer answer);
    static void closeConnection(QTcpSocket* socket);
    void finishCurrent();

    RequestHandler m_handler;
    const SocketOwners& m_owners;
    CrashReporter& m_reporter;
    QTcpServer m_listener;
    std::deque<QPointer<QTcpSocket>> m_waiting;
    QPointer<QTcpSocket> m_current;
    QByteArray m_request;
    QTimer m_readTimer;
    bool m_serving = false;
};
