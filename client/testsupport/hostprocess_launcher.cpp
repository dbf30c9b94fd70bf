/*
 * Runs a host program through a launcher reached over a loopback TCP connection, which stands for
 * the program's life. start() finds the port in a file and sends one request line; from then on
 * the socket carries the program's output, and its closing means that the program has ended.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "hostprocess.h"

class HostProcess::Channel {
  public:
    QTcpSocket socket;
};

namespace {

// Written by the fixture's launcher once it listens.
quint16 launcherPort() {
    QFile file(QStringLiteral(TARVO_HOST_PEERS_PORT_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Text that is no valid port number converts to 0, the same value as for a file that cannot be
    // opened, so start() has one case to check.
    return file.readAll().trimmed().toUShort();
}

}  // namespace

HostProcess::HostProcess(Errors errors)
    : m_channel(std::make_unique<Channel>()), m_errors(errors) {}

HostProcess::~HostProcess() {
    kill();
}

bool HostProcess::start(const QString& program, const QStringList& args) {
    const quint16 port = launcherPort();
    if (port == 0) {
        m_error = QStringLiteral("no host peer launcher (the fixture host_peers did not run)");
        return false;
    }
    QTcpSocket& socket = m_channel->socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000)) {
        m_error = QStringLiteral("the host peer launcher: ") + socket.errorString();
        return false;
    }
    const QJsonObject request{{QStringLiteral("program"), program},
                              {QStringLiteral("args"), QJsonArray::fromStringList(args)},
                              {QStringLiteral("forwardErrors"), m_errors == Errors::Forwarded}};
    // Compact JSON holds no raw line breaks, so the newline marks the end of the request.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.waitForBytesWritten(10000);
    return true;
}

QByteArray HostProcess::readLine(std::chrono::milliseconds timeout) {
    QTcpSocket& socket = m_channel->socket;
    const QDeadlineTimer deadline(timeout);
    // Waiting in slices of at most 200 ms lets the loop recheck the deadline and the connection.
    // Lines already buffered are still returned after the connection has closed; an empty line
    // looks the same as none.
    while (!socket.canReadLine() && !deadline.hasExpired() &&
           socket.state() == QAbstractSocket::ConnectedState)
        socket.waitForReadyRead(200);
    return socket.canReadLine() ? socket.readLine().trimmed() : QByteArray();
}

bool HostProcess::isRunning() {
    return m_channel->socket.state() == QAbstractSocket::ConnectedState;
}

bool HostProcess::waitForFinished(std::chrono::milliseconds timeout) {
    QTcpSocket& socket = m_channel->socket;
    const QDeadlineTimer deadline(timeout);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(200);
        // Output arriving during the wait is discarded, so lines a test needs must be read
        // beforehand.
        socket.readAll();
    }
    return !isRunning();
}

void HostProcess::kill() {
    QTcpSocket& socket = m_channel->socket;
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    // The launcher kills it, and closes the connection once it has ended.
    socket.write("k");
    socket.waitForBytesWritten(10000);
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        socket.readAll();
    // Drops the connection even if the launcher did not close it in time, so isRunning() is false
    // afterwards.
    socket.abort();
}
