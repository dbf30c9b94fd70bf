/*
 * Provides the two web sites the tests talk to. SiteTestServer answers from its own thread, so the
 * file map and the log of requested paths, which the test thread uses too, are accessed under
 * m_mutex. SilentServer needs no lock: it works on the event loop of the test's thread.
 */
#include "sitetestserver.h"

#include <QBuffer>
#include <QImage>
#include <QTcpSocket>

#include <chrono>
#include <stdexcept>

SiteTestServer::SiteTestServer() {
    m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m_mutex);
        // Recorded before the lookup, so hits() and requests() also count paths that get 404.
        m_seen.push_back(req.path);
        const auto it = m_files.find(req.path);
        if (it == m_files.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.status = it->second.status;
        res.set_content(it->second.body, it->second.contentType.c_str());
    });
    // Binding happens before the thread starts, so the port is known when the constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("the test site found no free port");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits until the server runs, so that a test can send requests at once and stop() meets a
    // running server.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SiteTestServer::~SiteTestServer() {
    // listen_after_bind() returns only once the server is stopped, so join() has to come second.
    m_server.stop();
    m_thread.join();
}

QString SiteTestServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_port);
}

void SiteTestServer::serve(const std::string& path, std::string body, std::string contentType,
                           int status) {
    std::lock_guard lock(m_mutex);
    // Serving a path again replaces its file; "api/doc.json" is kept as "/api/doc.json", the form
    // in which requests name it.
    m_files["/" + path] = File{status, std::move(body), std::move(contentType)};
}

void SiteTestServer::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_files.erase("/" + path);
}

int SiteTestServer::hits(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count(m_seen.begin(), m_seen.end(), "/" + path));
}

int SiteTestServer::requests() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_seen.size());
}

SilentServer::SilentServer() {
    if (!m_listener.listen(QHostAddress::LocalHost))
        throw std::runtime_error("the silent server could not listen");
    QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this] {
        // One signal may stand for several waiting connections, hence the loop.
        while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
            socket->setParent(&m_listener);  // kept open, never written to
            ++m_connections;
        }
    });
}

QString SilentServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_listener.serverPort());
}

int SilentServer::connections() {
    return m_connections;
}

std::string pngBytes(int width, int height, Qt::GlobalColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}
