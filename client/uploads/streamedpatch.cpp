/*
 * Sends one PATCH over a socket of its own and reads the HTTP/1.x answer as it arrives. start()
 * connects, begin() writes the head, and pump() then feeds body pieces whenever the socket has
 * drained or the pace timer fires. Arriving bytes gather in m_in, from which parse() takes what it
 * can and leaves the rest for the next call. Success, a failed read, silence and a broken
 * connection all end in finish(), which m_done lets run once.
 */
#include "streamedpatch.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include "uploads/filewindowdevice.h"
#include "uploads/uploadpacer.h"

namespace tus {
namespace {

// One read from the file and one write to the socket; four of these fill kInFlight.
constexpr qint64 kPiece = 256 * 1024;

// The name must be given in lower case, since only the line's side is lowered. The first match
// wins, and a missing header gives the same empty result as one without a value.
QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

}  // namespace

// Only the first proxy counts: a list of an HTTP proxy followed by NoProxy is refused.
bool StreamedPatch::canReach(const QUrl& url) {
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        return false;
    }
    // The same question that the access manager asks before each request.
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return !proxies.isEmpty() && proxies.first().type() == QNetworkProxy::NoProxy;
}

// The piece buffer is allocated once here and reused for every read. Nothing touches the network
// before start().
StreamedPatch::StreamedPatch(const QUrl& url, const Headers& headers, FileWindowDevice& body,
                             std::chrono::milliseconds inactivity, QObject* parent)
    : QObject(parent),
      m_url(url),
      m_headers(headers),
      m_body(body),
      m_inactivity(inactivity),
      m_piece(static_cast<int>(kPiece), Qt::Uninitialized) {
    m_paceTimer.setSingleShot(true);
    m_paceTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_paceTimer, &QTimer::timeout, this, [this] {
        // Waiting for the pace is not inactivity of the connection.
        m_watchdog.start();
        pump();
        if (m_fileFailed)
            finish();
    });
    m_watchdog.setSingleShot(true);
    m_watchdog.setInterval(inactivity);
    // An inactivity of 30000 ms reads "30 s" in the message.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        m_answer.transportError =
            QStringLiteral("no data moved for %1 s").arg(m_inactivity.count() / 1000);
        finish();
    });
}

// Disconnecting first keeps the signals of abort() from reaching an object being destroyed. The
// socket is null if start() was never called.
StreamedPatch::~StreamedPatch() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QByteArray StreamedPatch::requestHead() const {
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without brackets: "::1" becomes "[::1]", so that a port can follow
    // it.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = m_url.scheme() == QLatin1String("https") ? 443 : 80;
    if (m_url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(m_url.port());

    QByteArray head = "PATCH " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : m_headers)
        head += name + ": " + value + "\r\n";
    // This promises m_body.size() bytes, so pump() must deliver exactly that many.
    head += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

void StreamedPatch::start() {
    const bool tls = m_url.scheme() == QLatin1String("https");
    m_socket = tls ? static_cast<QAbstractSocket*>(new QSslSocket(this)) : new QTcpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);  // canReach() found none for this address
    // With TLS the request waits for the end of the handshake, not just for the TCP connection.
    if (tls) {
        connect(static_cast<QSslSocket*>(m_socket), &QSslSocket::encrypted, this,
                &StreamedPatch::begin);
    } else {
        connect(m_socket, &QAbstractSocket::connected, this, &StreamedPatch::begin);
    }
    connect(m_socket, &QAbstractSocket::bytesWritten, this, &StreamedPatch::onBytesWritten);
    connect(m_socket, &QIODevice::readyRead, this, &StreamedPatch::onReadyRead);
    // One break can raise both signals; the second finds m_done set.
    connect(m_socket, &QAbstractSocket::disconnected, this, &StreamedPatch::onEnded);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &StreamedPatch::onEnded);
    // Started before connecting, so a connect or handshake that hangs is ended too.
    m_watchdog.start();
    if (tls) {
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(
            m_url.host(), static_cast<quint16>(m_url.port(443)));
    } else {
        m_socket->connectToHost(m_url.host(), static_cast<quint16>(m_url.port(80)));
    }
}

void StreamedPatch::begin() {
    m_socket->write(requestHead());
    m_sending = true;
    pump();
    if (m_fileFailed)
        finish();
}

void StreamedPatch::onBytesWritten() {
    m_watchdog.start();
    pump();
    if (m_fileFailed)
        finish();
}

// An answer that is complete before the whole body has gone out also ends the transfer, and the
// remaining body is not sent.
void StreamedPatch::onReadyRead() {
    m_watchdog.start();
    m_in += m_socket->readAll();
    if (parse() || !m_answer.transportError.isEmpty())
        finish();
}

void StreamedPatch::onEnded() {
    if (m_done)
        return;
    // The last bytes of the answer may have come together with the close, so they are parsed
    // before the end is judged.
    m_in += m_socket->readAll();
    if (parse() || !m_answer.transportError.isEmpty()) {
        finish();
    } else if (m_headDone && m_framing == Framing::UntilClose) {
        // Without a length or chunks, the close itself marks the end of the body.
        m_complete = true;
        finish();
    } else {
        m_answer.transportError = m_socket->error() == QAbstractSocket::UnknownSocketError
                                      ? QStringLiteral("the server closed the connection")
                                      : m_socket->errorString();
        finish();
    }
}

void StreamedPatch::finish() {
    if (m_done)
        return;
    m_done = true;
    m_watchdog.stop();
    m_paceTimer.stop();
    m_socket->disconnect(this);
    m_socket->abort();
    // A partly received answer must not pass for a real one: without its status, succeeded() is
    // false.
    if (!m_complete) {
        m_answer.status.reset();
        m_answer.body.clear();
    }
    emit finished(m_answer);
}

// Reads on from the body device's own position, so the body has to be at its start when sending
// begins. A body of 600 KiB goes as pieces of 256, 256 and 88 KiB. A failed read only sets
// m_fileFailed; each caller then calls finish().
void StreamedPatch::pump() {
    if (!m_sending || m_fileFailed)
        return;
    // The level is checked before a piece is added, so the socket may briefly hold almost one
    // piece more than kInFlight.
    while (m_sent < m_body.size() && m_socket->bytesToWrite() < kInFlight) {
        qint64 want = qMin(kPiece, m_body.size() - m_sent);
        if (m_pacer) {
            want = m_pacer->take(want);
            if (want == 0) {
                // onBytesWritten() can get here while the timer runs; restarting it would push the
                // release back.
                if (!m_paceTimer.isActive())
                    m_paceTimer.start(static_cast<int>(m_pacer->wait().count()));
                return;
            }
        }
        const qint64 n = m_body.read(m_piece.data(), want);
        if (n <= 0) {
            // The caller reads the reason from the body device.
            m_fileFailed = true;
            m_answer.transportError = m_body.errorString();
            return;
        }
        m_socket->write(m_piece.constData(), n);
        m_sent += n;
    }
    // The whole body is now in the socket's hands, though not necessarily on the wire. An empty
    // body gets here at once.
    if (m_sent == m_body.size())
        m_sending = false;
}

// False means either that more bytes are needed or that the answer is unreadable; callers tell
// these apart by transportError.
bool StreamedPatch::parse() {
    if (m_complete)
        return true;
    // Loops because interim answers have heads of their own: 100 followed by 204 takes two rounds.
    while (!m_headDone) {
        if (!parseHead())
            return false;
    }
    switch (m_framing) {
        case Framing::None:
            m_complete = true;
            break;
        case Framing::Length: {
            // With Content-Length 10 and 4 bytes here, 6 remain for later calls; a length of 0
            // completes at once.
            const qint64 n = qMin<qint64>(m_remaining, m_in.size());
            appendBody(m_in.left(static_cast<int>(n)));
            m_in.remove(0, static_cast<int>(n));
            m_remaining -= n;
            m_complete = m_remaining == 0;
            break;
        }
        case Framing::Chunked:
            m_complete = parseChunked();
            break;
        case Framing::UntilClose:
            appendBody(m_in);
            m_in.clear();
            break;
    }
    return m_complete;
}

// True means one head was consumed, which for an interim answer leaves m_headDone false.
bool StreamedPatch::parseHead() {
    const int end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > kMaxAnswerHead)
            setProtocolError(QStringLiteral("the answer's head is too long"));
        return false;
    }
    QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);
    for (QByteArray& line : lines)
        line = line.trimmed();

    // "HTTP/1.1 204 No Content"
    const QList<QByteArray> statusLine = lines.value(0).split(' ');
    bool ok = false;
    // value() gives an empty string for a missing field, so a malformed line fails the check below
    // instead of reading out of range.
    const int status = statusLine.value(1).toInt(&ok);
    if (!statusLine.value(0).startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
        setProtocolError(QStringLiteral("the answer is not HTTP/1.x"));
        return false;
    }
    if (status < 200)
        return true;  // an interim answer such as 100 Continue: the real one follows

    m_headDone = true;
    m_answer.status = status;
    m_answer.uploadOffset = headerValue(lines, "upload-offset");
    m_answer.location = headerValue(lines, "location");
    const QByteArray length = headerValue(lines, "content-length");
    // The order matters: these statuses carry no body whatever their headers say, and chunked
    // framing overrides a Content-Length.
    if (status == 204 || status == 304) {
        m_framing = Framing::None;
    } else if (headerValue(lines, "transfer-encoding").toLower().contains("chunked")) {
        m_framing = Framing::Chunked;
    } else if (!length.isEmpty()) {
        m_remaining = length.toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            setProtocolError(QStringLiteral("the answer's Content-Length is invalid"));
            return false;
        }
        m_framing = Framing::Length;
    } else {
        m_framing = Framing::UntilClose;
    }
    return true;
}

// m_chunkState and m_remaining survive between calls, so a chunk may be split anywhere. "5;x=1",
// "hello" and "0", each ended by CRLF, give size 5, five body bytes, a dropped CRLF and then the
// end.
bool StreamedPatch::parseChunked() {
    for (;;) {
        switch (m_chunkState) {
            case ChunkState::Size: {
                const int end = m_in.indexOf("\r\n");
                if (end < 0)
                    return false;
                bool ok = false;
                // Sizes are hexadecimal, "1a" being 26, and anything after a semicolon is an
                // extension to ignore.
                m_remaining = m_in.left(end).split(';').value(0).trimmed().toLongLong(&ok, 16);
                m_in.remove(0, end + 2);
                if (!ok || m_remaining < 0) {
                    setProtocolError(QStringLiteral("the answer's chunk size is invalid"));
                    return false;
                }
                if (m_remaining == 0)
                    return true;  // trailers, if any, are of no interest
                m_chunkState = ChunkState::Data;
                break;
            }
            case ChunkState::Data: {
                const qint64 n = qMin<qint64>(m_remaining, m_in.size());
                appendBody(m_in.left(static_cast<int>(n)));
                m_in.remove(0, static_cast<int>(n));
                m_remaining -= n;
                if (m_remaining > 0)
                    return false;
                m_chunkState = ChunkState::DataEnd;
                break;
            }
            case ChunkState::DataEnd:
                // The CRLF after the data is not counted in the chunk's size and may arrive a byte
                // at a time.
                if (m_in.size() < 2)
                    return false;
                m_in.remove(0, 2);
                m_chunkState = ChunkState::Size;
                break;
        }
    }
}

// With 1000000 bytes stored, 48576 more fit. The surplus is dropped here, but callers still count
// it, so the framing stays in step.
void StreamedPatch::appendBody(const QByteArray& bytes) {
    const qint64 room = kMaxAnswerBody - m_answer.body.size();
    if (room > 0)
        m_answer.body += bytes.left(static_cast<int>(qMin<qint64>(room, bytes.size())));
}

// Only records the error; the socket handlers see it and call finish(). User name and password are
// left out of the address.
void StreamedPatch::setProtocolError(const QString& message) {
    m_answer.transportError = QStringLiteral("unreadable answer from %1: %2")
                                  .arg(m_url.toString(QUrl::RemoveUserInfo), message);
}

}  // namespace tus
