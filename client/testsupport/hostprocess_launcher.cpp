/*
 * Runs a program through a launcher on the loopback interface, with a new connection for each
 * start. start() reads the port from a file, connects and sends one line of JSON; the answer is a
 * stream of frames that Channel sorts into output, errors and the program's end. The reading and
 * waiting calls take in what has arrived and then answer from Channel's buffers. A lost connection
 * counts as the end.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtEndian>

#include <cstdio>
#include <utility>

#include "hostprocess.h"

// The connection to the launcher, and what its frames told so far (hostpeers.js describes them).
class HostProcess::Channel {
  public:
    explicit Channel(Errors errors) : m_errors(errors) {}

    // Takes in the frames that have arrived; does not wait.
    void takeIn() {
        // A frame is a channel byte, a big-endian 32-bit length and the payload. A read may bring
        // several frames or part of one, and a partial one stays in m_in: 'o', 0 0 0 3 and "ab"
        // make 7 bytes, 2 after the header, so the loop stops until the third comes.
        m_in += socket.readAll();
        constexpr int kHeader = 5;
        while (m_in.size() >= kHeader) {
            const auto length = qFromBigEndian<quint32>(m_in.constData() + 1);
            if (static_cast<quint32>(m_in.size() - kHeader) < length)
                break;
            const char channel = m_in.at(0);
            const QByteArray payload = m_in.mid(kHeader, static_cast<int>(length));
            m_in.remove(0, kHeader + static_cast<int>(length));
            if (channel == 'o') {
                out += payload;
            } else if (channel == 'e') {
                if (m_errors == Errors::Kept) {
                    errors += payload;
                } else {
                    std::fwrite(payload.constData(), 1, static_cast<size_t>(payload.size()),
                                stderr);
                    std::fflush(stderr);
                }
            } else if (channel == 'x') {
                ended(QJsonDocument::fromJson(payload).object());
            }
        }
    }

    // Whether its end was told, or the launcher went away without telling it.
    bool hasEnded() {
        // Frames are taken in first, so that an end frame that has arrived still sets the exit
        // code when the connection is already closed.
        takeIn();
        return m_ended || socket.state() != QAbstractSocket::ConnectedState;
    }

    // Waits for more frames until the deadline; false once it has ended or the time is up.
    bool waitForMore(const QDeadlineTimer& deadline) {
        if (hasEnded() || deadline.hasExpired())
            return false;
        const qint64 left = deadline.remainingTime();  // -1: no deadline
        // Waits 200 ms at most, or less near the deadline: with 50 ms left, 50. Returning true
        // does not mean that anything came, so callers loop and look again.
        socket.waitForReadyRead(left < 0 || left > 200 ? 200 : static_cast<int>(left));
        takeIn();
        return true;
    }

    void send(char request) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
        socket.write(&request, 1);
        socket.waitForBytesWritten(10000);
    }

    QTcpSocket socket;
    QByteArray out;
    QByteArray errors;
    int exitCode = -1;
    QString startError;

  private:
    void ended(const QJsonObject& how) {
        m_ended = true;
        const QJsonValue code = how.value(QStringLiteral("code"));
        if (code.isDouble())
            exitCode = code.toInt();
        startError = how.value(QStringLiteral("error")).toString();
    }

    Errors m_errors;
    QByteArray m_in;
    bool m_ended = false;
};

namespace {

// Written by the fixture's launcher once it listens.
quint16 launcherPort() {
    QFile file(QStringLiteral(TARVO_HOST_PEERS_PORT_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // toUShort() gives 0 for text that is no port, so start() needs only one check for a missing
    // or an unusable file.
    return file.readAll().trimmed().toUShort();
}

}  // namespace

HostProcess::HostProcess(Errors errors)
    : m_channel(std::make_unique<Channel>(errors)), m_errors(errors) {}

HostProcess::~HostProcess() {
    kill();
}

bool HostProcess::start(const QString& program, const QStringList& args) {
    // Nothing of an earlier run carries over.
    m_channel = std::make_unique<Channel>(m_errors);
    m_error.clear();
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
                              {QStringLiteral("errors"), m_errors != Errors::Dropped}};
    // Compact JSON holds no line break of its own, so the newline can only mean the end of the
    // request.
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.waitForBytesWritten(10000);
    return true;
}

QByteArray HostProcess::readLine(std::chrono::milliseconds timeout) {
    Channel& channel = *m_channel;
    const QDeadlineTimer deadline(timeout);
    channel.takeIn();
    // The buffer is checked before waiting, so lines left by an ended program can still be read. A
    // last piece without a newline is not returned and stays for readAll().
    while (!channel.out.contains('\n') && channel.waitForMore(deadline)) {
    }
    const int newline = channel.out.indexOf('\n');
    if (newline < 0)
        return {};
    const QByteArray line = channel.out.left(newline).trimmed();
    channel.out.remove(0, newline + 1);
    return line;
}

QByteArray HostProcess::readAll() {
    m_channel->takeIn();
    return std::exchange(m_channel->out, {});
}

QByteArray HostProcess::readAllErrors() {
    m_channel->takeIn();
    return std::exchange(m_channel->errors, {});
}

bool HostProcess::isRunning() {
    const bool ended = m_channel->hasEnded();
    // The launcher's reason for a failed start comes with the end frame, so it reaches error()
    // here; a reason set by start() is kept.
    if (ended && m_error.isEmpty())
        m_error = m_channel->startError;
    return !ended;
}

bool HostProcess::waitForFinished(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (m_channel->waitForMore(deadline)) {
    }
    return !isRunning();
}

int HostProcess::exitCode() const {
    // Takes in nothing itself: the code shows once another call, such as isRunning(), has read the
    // end frame.
    return m_channel->exitCode;
}

void HostProcess::terminate() {
    m_channel->send('t');
}

void HostProcess::kill() {
    QTcpSocket& socket = m_channel->socket;
    if (socket.state() != QAbstractSocket::ConnectedState)
        return;
    // The launcher kills it, tells how it ended and closes the connection.
    m_channel->send('k');
    waitForFinished(std::chrono::seconds(30));
    socket.abort();
}
