#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A peer that accepts every connection on 127.0.0.1 and never answers: reads and drops what comes,
// holds the connection open. Served by the event loop of the thread it was made on.
class SilentServer final : public QTcpServer {
  public:
    SilentServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++m_connections;
                connect(socket, &QIODevice::readyRead, socket,
                        [this, socket] { m_received += socket->readAll(); });
            }
        });
    }

    // The address of a tus endpoint (or any service) on it.
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    int connections() const { return m_connections; }
    const QByteArray& received() const { return m_received; }

  private:
    int m_connections = 0;
    QByteArray m_received;
};
