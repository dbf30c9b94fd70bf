// A PATCH streamed over TLS: the server's certificate is checked like any other HTTPS peer's.
#include <gtest/gtest.h>

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <optional>

#include "hostpeer.h"
#include "hostprocess.h"
#include "testsupport.h"
#include "uploads/filewindowdevice.h"
#include "uploads/streamedpatch.h"

using namespace std::chrono_literals;

namespace {

// An HTTPS peer on 127.0.0.1 that takes one PATCH and answers 204 with the bytes it received.
class TlsPeer final : public QTcpServer {
  public:
    // Without a port argument the system picks a free one, which the tests read with serverPort().
    TlsPeer(const QSslCertificate& certificate, const QSslKey& key)
        : m_certificate(certificate), m_key(key) {
        listen(QHostAddress::LocalHost);
    }
    QByteArray received;

  protected:
    // Overridden so that the connection becomes a QSslSocket instead of the plain QTcpSocket the
    // base class would make. The certificate and key have to be set before startServerEncryption
    // begins the handshake.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            // readyRead may come many times for one request, so the decrypted bytes are gathered
            // until the blank line that ends the headers has arrived.
            m_in += socket->readAll();
            const int end = m_in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // The search runs on a lowercased copy because header names are case-insensitive;
            // positions in it match those in m_in. The 15 is the length of "content-length:", so
            // "Content-Length: 500000" leaves " 500000" to trim and parse.
            const int at = m_in.toLower().indexOf("content-length:");
            const qint64 length =
                m_in.mid(at + 15, m_in.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
            // end + 4 is where the body begins, after the blank line. Until the announced length
            // is there, the next readyRead has to go on.
            if (m_in.size() - end - 4 < length)
                return;
            received = m_in.mid(end + 4);
            socket->write("HTTP/1.1 204 No Content\r\nUpload-Offset: " +
                          QByteArray::number(received.size()) + "\r\n\r\n");
            // Closes after the pending answer has been written out.
            socket->disconnectFromHost();
        });
        socket->startServerEncryption();
    }

  private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_in;
};

class TlsPatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        HostProcess openssl(HostProcess::Errors::Dropped);
        ASSERT_TRUE(openssl.start(
            "openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                        hostpeer::hostPath(m_dir.filePath("key.pem")), "-out",
                        hostpeer::hostPath(m_dir.filePath("cert.pem"))}))
            << openssl.error().toStdString();
        // The PEM files are complete only after openssl has ended, so they are opened after this
        // wait.
        ASSERT_TRUE(openssl.waitForFinished(std::chrono::seconds(60)));
        QFile cert(m_dir.filePath("cert.pem")), key(m_dir.filePath("key.pem"));
        ASSERT_TRUE(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly))
            << "openssl made no certificate (scripts/setup.sh installs it)";
        m_certificate = QSslCertificate(&cert);
        m_key = QSslKey(&key, QSsl::Rsa);
        QFile body(m_dir.filePath("scene.vu3"));
        ASSERT_TRUE(body.open(QIODevice::WriteOnly));
        // body closes, and so flushes, when SetUp returns; the device in patch() then finds the
        // full 500000 bytes.
        body.write(QByteArray(500000, 'z'));
    }
    // Sends the whole file as one PATCH and blocks until its outcome. Body, patch and answer live
    // on this stack frame, so the wait must end before they go. If nothing arrives in time, the
    // expectation fails and a default HttpAnswer is returned.
    tus::HttpAnswer patch(int port) {
        tus::FileWindowDevice body(m_dir.filePath("scene.vu3"), 0, 500000);
        EXPECT_TRUE(body.open(QIODevice::ReadOnly));
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/files/1-tls").arg(port));
        tus::StreamedPatch patch(url, {{"Upload-Offset", "0"}}, body, 30s);
        std::optional<tus::HttpAnswer> answer;
        QObject::connect(&patch, &tus::StreamedPatch::finished,
                         [&answer](const tus::HttpAnswer& a) { answer = a; });
        patch.start();
        EXPECT_TRUE(uploadtest::waitUntil([&answer] { return answer.has_value(); }));
        return answer.value_or(tus::HttpAnswer{});
    }

    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

}  // namespace

// The self-signed certificate is in no CA list here, so the handshake has to fail: there is a
// transport error instead of an HTTP status, and no byte of the body reaches the peer.
TEST_F(TlsPatch, UntrustedCertificateIsRefused) {
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "Qt was built without TLS";
    TlsPeer peer(m_certificate, m_key);
    const tus::HttpAnswer answer = patch(peer.serverPort());
    EXPECT_FALSE(answer.status);
    EXPECT_FALSE(answer.transportError.isEmpty());
    EXPECT_TRUE(peer.received.isEmpty());
}

TEST_F(TlsPatch, TrustedCertificateCarriesTheBody) {
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "Qt was built without TLS";
    // patch() takes no TLS configuration, so trust is given through the process-wide default. It
    // is put back as soon as the answer is there, before the expectations, so that later tests do
    // not inherit it.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    // Being self-signed, the certificate is its own issuer and can serve as the CA that vouches
    // for it.
    trusting.setCaCertificates(trusting.caCertificates() << m_certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);

    TlsPeer peer(m_certificate, m_key);
    const tus::HttpAnswer answer = patch(peer.serverPort());
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(answer.status, 204) << answer.transportError.toStdString();
    EXPECT_EQ(answer.uploadOffset, "500000");
    EXPECT_EQ(peer.received, QByteArray(500000, 'z'));
}
