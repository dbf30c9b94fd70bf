#pragma once

#include <httplib.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted web API on 127.0.0.1 (random port), served from a thread of its own so that the
// client under test can wait for it on the GUI thread. Answers every GET and POST alike.
// Given a certificate and its key, it speaks HTTPS.
class SwebTestServer {
  public:
    struct Request {
        std::string method;
        std::string target;  // path and query exactly as sent
        std::string body;
        httplib::Headers headers;
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };
    using Handler = std::function<void(const Request&, httplib::Response&)>;

    SwebTestServer() : SwebTestServer(std::make_unique<httplib::Server>()) {}
    SwebTestServer(const std::string& certificatePath, const std::string& keyPath)
        : SwebTestServer(
              std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str())) {
        m_scheme = "https";
    }

    explicit SwebTestServer(std::unique_ptr<httplib::Server> server) : m_server(std::move(server)) {
        if (!m_server->is_valid())
            throw std::runtime_error("the test server could not be set up");
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
            Request seen{req.method, req.target, req.body, req.headers};
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(seen);
                handler = m_handler;
            }
            handler(seen, res);
        };
        m_server->Get(".*", serve);
        m_server->Post(".*", serve);
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
            throw std::runtime_error("the test server found no free port");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() is ignored until the server runs: wait, or a quick test could never end.
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~SwebTestServer() {
        release();
        m_server->stop();
        m_thread.join();
    }

    QString baseUrl() const {
        return QStringLiteral("%1://127.0.0.1:%2/")
            .arg(QString::fromStdString(m_scheme))
            .arg(m_port);
    }
    int port() const { return m_port; }

    // Every request gets this status and body.
    void answer(int status, std::string body, std::string contentType = "application/json") {
        setHandler([=](const Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, contentType.c_str());
        });
    }
    void answerJson(const std::string& body) { answer(200, body); }
    void setHandler(Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    // For use inside a handler: waits until release() or the limit, to hold an answer back.
    void holdUntilReleased(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        m_holdCv.wait_for(lock, limit, [this] { return m_released; });
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_holdCv.notify_all();
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }

  private:
    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme = "http";
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_holdCv;
    bool m_released = false;
    Handler m_handler = [](const Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    };
    std::vector<Request> m_requests;
};
