#include "tcpserver.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdio>
#include <stdexcept>

#include "base/boundedjson.h"
#include "base/logger.h"
#include "base/stacktrace.h"

namespace {

// One line of output; what it quotes from a plugin cannot break it into more.
void printLine(FILE* stream, const QString& line) {
    const QByteArray bytes = tarvolog::escapeControlCharacters(line).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The failure's kind, message and the stack where it was caught, on stderr.
void printTrace(const ExceptionDescription& description) {
    const QString trace = StackTrace::capture(1).toString();
    const QByteArray text = (QStringLiteral("TcpServer.emit_message_as_json(): ") +
                             tarvolog::escapeControlCharacters(
                                 description.type + QStringLiteral(": ") + description.value) +
                             QLatin1Char('\n') + trace + QLatin1Char('\n'))
                                .toUtf8();
    // One write: the trace's own lines stay together.
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

// A complete request object ends with "}" (or "]" for a stray array); anything else is
// certainly still arriving or will be judged when the wait ends. Saves parsing every segment.
bool mayBeComplete(const QByteArray& data) {
    for (auto i = data.size(); i-- > 0;) {
        const char c = data[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '}' || c == ']';
    }
    return false;
}

enum class Parsed { Complete, Incomplete };

// Parses the request read so far. A parse error at the very end of the data means that more
// may still come; one earlier (or on finalAttempt) is thrown, and so is JsonTooDeepError for a
// whole request nested too deep.
Parsed parseRequest(const QByteArray& data, nlohmann::ordered_json& request, bool finalAttempt) {
    try {
        request = parseBoundedJson(data);
        return Parsed::Complete;
    } catch (const nlohmann::json::parse_error& e) {
        if (finalAttempt || e.byte <= static_cast<size_t>(data.size()))
            throw;
        return Parsed::Incomplete;
    }
}

QString methodLabel(const nlohmann::ordered_json& request) {
    if (!request.is_object())
        throw std::invalid_argument("The request is not a JSON object");
    const auto method = request.find("method");
    if (method == request.end())
        return QStringLiteral("[legacy]");
    if (!method->is_string())
        throw std::invalid_argument("The request's method is not a text");
    return QString::fromStdString(method->get<std::string>());
}

nlohmann::ordered_json errorAnswer(const QString& message) {
    return nlohmann::ordered_json{{"error", message.toStdString()}};
}

}  // namespace

TcpServer::TcpServer(RequestHandler handler, quint16 port, const SocketOwners& owners,
                     CrashReporter& reporter, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_owners(owners), m_reporter(reporter) {
    m_readTimer.setSingleShot(true);
    m_readTimer.setInterval(kReadTimeoutMs);
    connect(&m_readTimer, &QTimer::timeout, this, &TcpServer::onReadTimeout);
    connect(&m_listener, &QTcpServer::newConnection, this, &TcpServer::onNewConnection);

    // The IPv4 loopback only: neither the IPv6 one nor any outside interface.
    const QHostAddress address(QHostAddress::LocalHost);
    if (m_listener.listen(address, port)) {
        const QString where =
            QStringLiteral("%1:%2").arg(address.toString()).arg(m_listener.serverPort());
        tarvolog::logger().info(QStringLiteral("TcpServer - TcpServer is listening: ") + where);
        printLine(stdout, QStringLiteral("TcpServer is listening: ") + where);
    } else {
        tarvolog::logger().info(
            QStringLiteral("TcpServer - TcpServer could not listen on port: %1").arg(port));
        printLine(stdout, QStringLiteral("TcpServer could not listen on port: %1").arg(port));
    }
}

void TcpServer::onNewConnection() {
    while (m_listener.hasPendingConnections()) {
        QTcpSocket* socket = m_listener.nextPendingConnection();
        if (!servesPeerOf(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Until its turn, the socket reads no further than its first byte: it must not read to
        // the end of a plugin that has already shut down its sending side (see consumeRequest).
        socket->setReadBufferSize(1);
        m_waiting.emplace_back(socket);
    }
    serveNext();
}

// Another user of the machine must not act with this user's account (the requests carry no
// credential of their own): the process at the far end must be one of this user's.
bool TcpServer::servesPeerOf(const QTcpSocket& socket) const {
    bool localIpv4 = false;
    bool peerIpv4 = false;
    const Ipv4Endpoint local{socket.localAddress().toIPv4Address(&localIpv4), socket.localPort()};
    const Ipv4Endpoint peer{socket.peerAddress().toIPv4Address(&peerIpv4), socket.peerPort()};
    const SocketOwner owner =
        localIpv4 && peerIpv4 ? m_owners.connectionPeer(local, peer)
                              : SocketOwner{SocketOwner::Kind::Unknown, "not an IPv4 connection"};
    if (owner.kind == SocketOwner::Kind::ThisUser)
        return true;
    const QString from =
        QStringLiteral("%1:%2").arg(socket.peerAddress().toString()).arg(socket.peerPort());
    const QString who = QString::fromStdString(owner.detail);
    tarvolog::logger().warning(
        owner.kind == SocketOwner::Kind::OtherUser
            ? QStringLiteral("TcpServer - refused a connection from another user (%1) at %2")
                  .arg(who, from)
            : QStringLiteral("TcpServer - refused a connection whose owner is unknown (%1) at %2")
                  .arg(who, from));
    return false;
}

void TcpServer::serveNext() {
    // One request is read at a time; a connection that arrives meanwhile waits its turn.
    while (!m_serving && !m_waiting.empty()) {
        QPointer<QTcpSocket> socket = m_waiting.front();
        m_waiting.pop_front();
        if (!socket)
            continue;
        m_serving = true;
        m_current = socket;
        m_request.clear();
        socket->setReadBufferSize(0);
        connect(socket, &QIODevice::readyRead, this, [this] { consumeRequest(false); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] { consumeRequest(true); });
        m_readTimer.start();
        consumeRequest(false);  // data may have come with the connection
    }
}

void TcpServer::onReadTimeout() {
    consumeRequest(true);
}

// Reads what has arrived and answers once it is one complete JSON value. finalAttempt: the
// wait is over (time ran out or the peer closed), so what has arrived is all there is.
//
// The last byte that has arrived stays in the socket's buffer (it is only peeked at): once the
// request is complete, a read buffer limited to that one byte keeps the socket from reading on.
// A plugin that has sent its request and shut down its sending side would otherwise be read to
// its end, which the socket takes for a closed connection, and the answer would be lost.
void TcpServer::consumeRequest(bool finalAttempt) {
    if (!m_serving)
        return;
    if (!m_current || m_current->state() == QAbstractSocket::UnconnectedState)
        finalAttempt = true;
    qsizetype peeked = 0;
    if (m_current) {
        if (finalAttempt) {
            m_request += m_current->readAll();
        } else {
            const qint64 available = m_current->bytesAvailable();
            if (available > 1)
                m_request += m_current->read(available - 1);
            const QByteArray last = m_current->peek(1);
            m_request += last;
            peeked = last.size();
        }
    }
    try {
        if (m_request.size() > kMaxRequestSize) {
            throw std::length_error("The request is larger than " +
                                    std::to_string(kMaxRequestSize) + " bytes");
        }
        if (m_request.isEmpty()) {
            if (!finalAttempt)
                return;
            stopReading();
            logReadFailure();
        } else {
            nlohmann::ordered_json request;
            std::exception_ptr tooDeep;
            try {
                if (!finalAttempt &&
                    (!mayBeComplete(m_request) ||
                     parseRequest(m_request, request, false) == Parsed::Incomplete)) {
                    m_request.chop(peeked);  // read again with what comes next
                    return;
                }
                if (finalAttempt)
                    parseRequest(m_request, request, true);
            } catch (const JsonTooDeepError&) {
                tooDeep = std::current_exception();
            }
            if (m_current && peeked > 0)
                m_current->setReadBufferSize(peeked);
            stopReading();
            if (tooDeep)
                refuseRequest(tooDeep);
            else
                emitMessageAsJson(m_current, request);
        }
    } catch (...) {
        stopReading();
        reportUnreadable(std::current_exception());
    }
    finishCurrent();
}

// A whole request that is refused unread gets an error answer saying why.
void TcpServer::refuseRequest(std::exception_ptr failure) {
    QTcpSocket* socket = m_current;
    m_current = nullptr;
    writeAnswer(socket, BridgeAnswer::failure(std::move(failure)));
}

// A request that cannot be read gets no answer: the plugin sees the connection close.
void TcpServer::reportUnreadable(const std::exception_ptr& failure) {
    const ExceptionDescription description = describeException(failure);
    tarvolog::logger().error(QStringLiteral("TcpServer.emit_message_as_json() - ") +
                             description.value);
    printTrace(description);
    m_reporter.captureException(failure);
}

void TcpServer::reportLostAnswer(QTcpSocket* socket) {
    tarvolog::logger().error(
        QStringLiteral("TcpServer.emit_message_as_json() - the answer did not reach the plugin: ") +
        socket->errorString());
}

void TcpServer::logReadFailure() {
    // Nothing came: name the wait that ran out, as a blocking wait would.
    const QString reason = m_current && m_current->error() != QAbstractSocket::UnknownSocketError
                               ? m_current->errorString()
                           : m_current ? QStringLiteral("Socket operation timed out")
                                       : QStringLiteral("The remote host closed the connection");
    tarvolog::logger().info(
        QStringLiteral("emit_message_as_json() - failed to read from socket: ") + reason);
    printLine(stdout, QStringLiteral("failed to read from socket: ") + reason);
}

// From here on nothing more is read, and nothing re-enters while the handler runs.
void TcpServer::stopReading() {
    m_readTimer.stop();
    if (m_current)
        disconnect(m_current, nullptr, this, nullptr);
}

void TcpServer::emitMessageAsJson(QTcpSocket* socket, const nlohmann::ordered_json& request) {
    // From here the connection belongs to its answer: reading goes on with the next one.
    m_current = nullptr;
    const QPointer<QTcpSocket> guard(socket);
    const QPointer<TcpServer> self(this);
    auto answered = std::make_shared<bool>(false);
    BridgeResponder respond = [self, guard, answered](BridgeAnswer answer) {
        if (*answered)
            return;
        *answered = true;
        if (self)
            self->writeAnswer(guard, std::move(answer));
    };
    try {
        const QString label = methodLabel(request);
        m_reporter.addBreadcrumb(QStringLiteral("tcpserver"), label);
        tarvolog::logger().info(QStringLiteral("emit_message_as_json - Incoming connection: ") +
                                label);
        printLine(stdout, QStringLiteral("Incoming connection: ") + label);
        m_handler(request, respond);
    } catch (...) {
        respond(BridgeAnswer::currentFailure());
    }
}

void TcpServer::writeAnswer(QTcpSocket* socket, BridgeAnswer outcome) {
    nlohmann::ordered_json answer;
    try {
        answer = outcome.take();
    } catch (const std::exception& failure) {
        const QString message = QString::fromUtf8(failure.what());
        tarvolog::logger().error(QStringLiteral("TcpServer.emit_message_as_json() - ") + message);
        printTrace(describeException(failure));
        answer = errorAnswer(message);
        m_reporter.captureException(std::current_exception());
    } catch (...) {
        const std::runtime_error failure("Unknown error");
        tarvolog::logger().error(
            QStringLiteral("TcpServer.emit_message_as_json() - Unknown error"));
        printTrace(describeException(failure));
        answer = errorAnswer(QStringLiteral("Unknown error"));
        m_reporter.captureException(std::current_exception());
    }
    const QPointer<QTcpSocket> guard(socket);
    if (!guard)
        return;
    // ASCII only: every other character as \u escapes, surrogate pairs beyond the BMP.
    const std::string text =
        answer.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket] { reportLostAnswer(socket); });
    // In two writes: a plugin that has closed its end altogether answers the first with a reset,
    // so the second fails and the loss is known, where a single write would vanish unnoticed.
    const qint64 size = static_cast<qint64>(text.size());
    guard->write(text.data(), size - 1);
    guard->flush();
    if (guard) {
        guard->write(text.data() + size - 1, 1);
        guard->flush();
    }
    if (guard)
        closeConnection(guard);
}

void TcpServer::closeConnection(QTcpSocket* socket) {
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
    } else {
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();  // graceful: what is buffered goes out first
    }
}

void TcpServer::finishCurrent() {
    // A request that was not handed to the handler: closed without an answer.
    if (QTcpSocket* socket = m_current)
        closeConnection(socket);
    m_current = nullptr;
    m_request.clear();
    m_serving = false;
    // Through the event loop: the window stays live between connections and a burst of them
    // does not nest calls.
    QMetaObject::invokeMethod(this, &TcpServer::serveNext, Qt::QueuedConnection);
}
