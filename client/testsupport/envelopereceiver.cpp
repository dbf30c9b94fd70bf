/*
 * Runs an HTTP server on its own thread, stores the POST requests that arrive under /api/ and
 * decodes their bodies only when a test asks. m_mutex guards m_requests, which the server's
 * handler fills and requests() copies out. The constructor returns once the server is running; the
 * destructor stops it before joining the thread.
 */
#include "envelopereceiver.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

EnvelopeReceiver::EnvelopeReceiver() {
    m_server.Post(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        // The handler runs on the server's threads while the test may be reading the list.
        std::lock_guard lock(m_mutex);
        Request request{req.path, {}, QByteArray::fromStdString(req.body)};
        // Names are stored in lower case so that header() finds them however they were written:
        // "Content-Type" becomes "content-type".
        for (const auto& [key, value] : req.headers)
            request.headers.emplace(QByteArray::fromStdString(key).toLower().toStdString(), value);
        m_requests.push_back(std::move(request));
        res.set_content(R"({"id":"accepted"})", "application/json");
    });
    // Bound before the thread starts, so m_port is known to dsn() on return. The system picks a
    // free port, so parallel test programs do not collide.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() before the loop runs would leave the thread listening forever.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

EnvelopeReceiver::~EnvelopeReceiver() {
    // Makes listen_after_bind return; without it the join would wait forever.
    m_server.stop();
    m_thread.join();
}

QString EnvelopeReceiver::dsn(const QString& key, const QString& project) const {
    return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(key).arg(m_port).arg(project);
}

std::vector<EnvelopeReceiver::Request> EnvelopeReceiver::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<EnvelopeReceiver::Envelope> EnvelopeReceiver::envelopes() const {
    QList<Envelope> result;
    for (const Request& request : requests())
        result.append(decode(request.body));
    return result;
}

// Expects a header line, an item header line and then as many payload bytes as "length" says. For
// {}\n{"length":2}\n{} the line ends are at 2 and 15, and the payload is the 2 bytes from 16.
// Whatever follows the first item is ignored.
EnvelopeReceiver::Envelope EnvelopeReceiver::decode(const QByteArray& body) {
    Envelope envelope;
    const int headerEnd = body.indexOf('\n');
    const int itemHeaderEnd = body.indexOf('\n', headerEnd + 1);
    EXPECT_GT(headerEnd, 0);
    EXPECT_GT(itemHeaderEnd, headerEnd);
    // EXPECT_GT records a failure but does not leave the function, so this return keeps the
    // slicing below from using bad positions.
    if (headerEnd <= 0 || itemHeaderEnd <= headerEnd)
        return envelope;
    envelope.header = QJsonDocument::fromJson(body.left(headerEnd)).object();
    envelope.itemHeader =
        QJsonDocument::fromJson(body.mid(headerEnd + 1, itemHeaderEnd - headerEnd - 1)).object();
    // A missing length becomes -1: mid() then takes the rest of the body, and the checks below
    // fail the test.
    const int length = envelope.itemHeader.value(QStringLiteral("length")).toInt(-1);
    EXPECT_GE(length, 0);
    envelope.payload = body.mid(itemHeaderEnd + 1, length);
    EXPECT_EQ(envelope.payload.size(), length);
    QJsonParseError error{};
    const QJsonDocument event = QJsonDocument::fromJson(envelope.payload, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    envelope.event = event.object();
    return envelope;
}

std::string EnvelopeReceiver::header(const Request& request, const std::string& name) {
    // An absent header gives an empty string, just as a header with an empty value does.
    const auto it = request.headers.find(QByteArray::fromStdString(name).toLower().toStdString());
    return it == request.headers.end() ? std::string() : it->second;
}
