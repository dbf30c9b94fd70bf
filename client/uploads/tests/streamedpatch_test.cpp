// PATCH bodies streamed straight into a socket: the answers a raw server can script.
#include <gtest/gtest.h>

#include <QFile>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include "rawhttpserver.h"
#include "testsupport.h"
#include "uploads/streamedpatch.h"

using namespace uploadtest;
using namespace std::chrono_literals;
using Step = RawHttpServer::Step;

namespace {

// Each test gets a fresh folder and a server of its own. PATCH requests beyond the script are
// answered with 204, so tests that expect an error allow no retries: a second attempt would
// succeed.
class StreamedPatchTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString file(int size) {
        m_bytes.resize(size);
        // i * 13 alone repeats every 256 bytes, which would hide a piece sent from the wrong
        // offset. Adding i / 997 breaks the pattern: byte 0 is 0, while byte 1024 is 1.
        for (int i = 0; i < size; ++i)
            m_bytes[i] = static_cast<char>((i * 13 + i / 997) & 0xff);
        const QString path = m_dir.filePath("scene.vu3");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(m_bytes);
        return path;
    }
    QUrl endpoint() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/files").arg(m_server.port()));
    }
    WaitingUploader uploader(int size, qint64 chunk, int retries = 5) {
        return WaitingUploader(endpoint(), file(size), {{"project_id", "1"}}, chunk,
                               tus::RetryPolicy{retries, 10ms});
    }

    QTemporaryDir m_dir;
    QByteArray m_bytes;
    RawHttpServer m_server;
};

}  // namespace

// Three chunks of 1 MiB start at 0, 1048576 and 2097152, and the head looked for is that of the
// third. The match also fixes the order: Host, the caller's headers, then Content-Length and
// Connection.
TEST_F(StreamedPatchTest, SendsTheProtocolHeadersAndTheWholeBody) {
    auto up = uploader(3 << 20, 1 << 20);
    up.upload();
    EXPECT_EQ(m_server.data(), m_bytes.toStdString());
    const std::string heads = m_server.heads();
    EXPECT_NE(
        heads.find(
            "PATCH /files/1-raw HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.port()) +
            "\r\nTus-Resumable: 1.0.0\r\n"
            "Upload-Offset: 2097152\r\nContent-Type: application/offset+octet-stream\r\n"
            "Content-Length: 1048576\r\nConnection: close\r\n\r\n"),
        std::string::npos)
        << heads;
}

// Covers a chunk extension, a body made of two chunks (4 bytes "full" and 5 bytes " disk") and a
// trailer after the last chunk, which must not end up in the body.
TEST_F(StreamedPatchTest, ChunkedErrorAnswerKeepsStatusAndBody) {
    const std::string answer =
        "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4;ext=1\r\nfull\r\n5\r\n disk\r\n0\r\nX-Trailer: 1\r\n\r\n";
    m_server.script({{-1, answer}});
    auto up = uploader(100, 100, 0);
    try {
        up.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 500);
        EXPECT_EQ(e.responseContent(), QByteArray("full disk"));
    }
}

// With neither a length nor chunks, the body is complete only when the server shuts down its
// sending side after the answer.
TEST_F(StreamedPatchTest, AnswerWithoutLengthEndsWithTheConnection) {
    m_server.script({{-1, "HTTP/1.1 507 Insufficient Storage\r\n\r\nno room left"}});
    auto up = uploader(100, 100, 0);
    try {
        up.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 507);
        EXPECT_EQ(e.responseContent(), QByteArray("no room left"));
    }
}

// Both heads are sent together, so the parser has to go on to the second without waiting for more
// data. The server replaces {offset} with 1000, the bytes it has kept.
TEST_F(StreamedPatchTest, InterimAnswerIsSkipped) {
    m_server.script({{-1,
                      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n"
                      "Upload-Offset: {offset}\r\n\r\n"}});
    auto up = uploader(1000, 1000);
    up.upload();
    EXPECT_EQ(up.offset(), 1000);
}

// Content-Length lets the answer complete while the client is still sending, so the result must be
// the 409 and not a broken connection.
TEST_F(StreamedPatchTest, AnswerBeforeTheBodyHasArrivedEndsTheChunk) {
    // The server refuses after 10 bytes of an 8 MiB chunk; the rest need not be sent.
    m_server.script({{10, "HTTP/1.1 409 Conflict\r\nContent-Length: 8\r\n\r\nconflict"}});
    auto up = uploader(8 << 20, 8 << 20, 0);
    try {
        up.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.statusCode(), 409);
        EXPECT_EQ(e.responseContent(), QByteArray("conflict"));
    }
}

TEST_F(StreamedPatchTest, ConnectionDroppedMidBodyIsRetriedFromTheKeptOffset) {
    // An empty answer with drain off makes the server close the connection after keeping 300000
    // bytes. No PATCH answer reports that number, so the client has to ask for it and resume there
    // with the remaining 748576 bytes. The data comparison then shows that nothing was lost or
    // sent twice.
    m_server.script({{300000, "", false}});
    auto up = uploader(1 << 20, 1 << 20);
    up.upload();
    EXPECT_EQ(m_server.data(), m_bytes.toStdString());
    const std::string heads = m_server.heads();
    EXPECT_NE(heads.find("Upload-Offset: 300000\r\n"), std::string::npos) << heads;
}

TEST_F(StreamedPatchTest, GarbageAnswerIsAFailureWithoutStatus) {
    // The blank line matters: without it the parser would keep waiting for the end of the head and
    // fail only when the connection closed, with a different message.
    m_server.script({{-1, "HELLO THERE\r\n\r\n"}});
    auto up = uploader(100, 100, 0);
    try {
        up.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_FALSE(e.statusCode());
        EXPECT_NE(std::string(e.what()).find("not HTTP"), std::string::npos) << e.what();
    }
}

// The answer announces and sends 3145728 bytes, of which the first 1048576 are kept; the cut must
// not turn it into a transport failure.
TEST_F(StreamedPatchTest, LongErrorBodyIsCut) {
    const std::string body(3 << 20, 'e');
    m_server.script({{-1, "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body}});
    auto up = uploader(100, 100, 0);
    try {
        up.upload();
        FAIL() << "the upload succeeded";
    } catch (const tus::CommunicationError& e) {
        EXPECT_EQ(e.responseContent()->size(), tus::StreamedPatch::kMaxAnswerBody);
    }
}

TEST(StreamedPatchReach, OnlyDirectHttpAddressesGoStraightToTheSocket) {
    EXPECT_TRUE(tus::StreamedPatch::canReach(QUrl("http://tus.example.com/files/1-x")));
    EXPECT_TRUE(tus::StreamedPatch::canReach(QUrl("https://tus.example.com/files/1-x")));
    EXPECT_FALSE(tus::StreamedPatch::canReach(QUrl("ftp://tus.example.com/files/1-x")));

    // The application proxy is shared by the whole process, so it is put back at the end. The
    // checks between are EXPECT, which lets the test reach that line even if one fails.
    const QNetworkProxy before = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.com"), 3128));
    EXPECT_FALSE(tus::StreamedPatch::canReach(QUrl("https://tus.example.com/files/1-x")));
    // Qt does not use the application proxy for loopback hosts, so this address stays directly
    // reachable.
    EXPECT_TRUE(tus::StreamedPatch::canReach(QUrl("http://127.0.0.1:1080/files/1-x")));
    QNetworkProxy::setApplicationProxy(before);
}
