#pragma once

#include <httplib.h>

#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uploadtest {

// A small in-memory tus endpoint on 127.0.0.1 that can be told to misbehave in ways the real
// server will not: failing PATCH requests, keeping part of a refused chunk, odd addresses,
// hanging, storing only part of an accepted chunk. It holds one upload at a time.
class FakeTusServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string uploadOffset;
        std::string uploadLength;
        std::string uploadMetadata;
        std::string contentType;
        std::string tusResumable;
        size_t bodySize = 0;
    };

    // What the server does; change under lock() while uploads run.
    struct Behaviour {
        int createStatus = 201;
        std::string createBody;
        std::string location = "/files/4821-a1b2c3";  // relative unless it has a scheme
        int failPatches = 0;                          // this many PATCH requests fail...
        int failStatus = 500;                         // ...with this status...
        std::string failBody = "boom";                // ...and body,
        size_t keepOfFailed = 0;  // after keeping this many bytes of each failed chunk
        int failHeads = 0;
        int shortPatches = 0;           // this many accepted PATCH requests store only...
        size_t keepOfShort = 0;         // ...this many bytes of their body, and answer that offset
        std::string patchAnswerOffset;  // answer this Upload-Offset instead of the true one
        bool hangPatches = false;       // hold PATCH requests until release()
    };

    FakeTusServer() {
        m_server.Post("/files", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(m_mutex);
            record(req);
            if (m_behaviour.createStatus != 201) {
                res.status = m_behaviour.createStatus;
                res.set_content(m_behaviour.createBody, "text/plain");
                return;
            }
            m_data.clear();
            m_length = std::stoll(req.get_header_value("Upload-Length"));
            res.status = 201;
            res.set_header("Location", m_behaviour.location);
            res.set_header("Tus-Resumable", "1.0.0");
        });
        m_server.Get(R"(/files/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(m_mutex);
            record(req);
            if (m_behaviour.failHeads > 0) {
                --m_behaviour.failHeads;
                res.status = 503;
                return;
            }
            res.status = 200;
            res.set_header("Upload-Offset", std::to_string(m_data.size()));
            res.set_header("Upload-Length", std::to_string(m_length));
            res.set_header("Tus-Resumable", "1.0.0");
        });
        m_server.Patch(R"(/files/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock guard(m_mutex);
            record(req);
            if (m_behaviour.hangPatches) {
                m_released.wait_for(guard, std::chrono::seconds(60), [this] { return m_release; });
                res.status = 503;
                return;
            }
            if (std::stoll(req.get_header_value("Upload-Offset")) !=
                static_cast<long long>(m_data.size())) {
                res.status = 409;
                res.set_content("offset mismatch", "text/plain");
                return;
            }
            if (m_behaviour.failPatches > 0) {
                --m_behaviour.failPatches;
                m_data += req.body.substr(0, m_behaviour.keepOfFailed);
                res.status = m_behaviour.failStatus;
                res.set_content(m_behaviour.failBody, "text/plain");
                return;
            }
            if (m_behaviour.shortPatches > 0) {
                // As an endpoint may when the connection drops mid-chunk: it keeps what arrived.
                --m_behaviour.shortPatches;
                m_data += req.body.substr(0, m_behaviour.keepOfShort);
            } else {
                m_data += req.body;
            }
            res.status = 204;
            res.set_header("Upload-Offset", m_behaviour.patchAnswerOffset.empty()
                                                ? std::to_string(m_data.size())
                                                : m_behaviour.patchAnswerOffset);
            res.set_header("Tus-Resumable", "1.0.0");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() does nothing to a server whose accept loop has not begun yet.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~FakeTusServer() {
        release();
        m_server.stop();
        m_thread.join();
    }

    FakeTusServer(const FakeTusServer&) = delete;
    FakeTusServer& operator=(const FakeTusServer&) = delete;

    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/files").arg(m_port)); }
    int port() const { return m_port; }

    // Starts again from the default behaviour and lets `change` adjust it.
    template <typename Change>
    void configure(Change change) {
        Behaviour behaviour;
        change(behaviour);
        std::lock_guard guard(m_mutex);
        m_behaviour = behaviour;
    }
    void release() {
        std::lock_guard guard(m_mutex);
        m_release = true;
        m_released.notify_all();
    }
    std::string data() const {
        std::lock_guard guard(m_mutex);
        return m_data;
    }
    std::vector<Request> requests() const {
        std::lock_guard guard(m_mutex);
        return m_requests;
    }
    std::string methods() const {
        std::string all;
        for (const Request& r : requests())
            all += (all.empty() ? "" : " ") + r.method;
        return all;
    }

  private:
    void record(const httplib::Request& req) {
        m_requests.push_back({req.method, req.path, req.get_header_value("Upload-Offset"),
                              req.get_header_value("Upload-Length"),
                              req.get_header_value("Upload-Metadata"),
                              req.get_header_value("Content-Type"),
                              req.get_header_value("Tus-Resumable"), req.body.size()});
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    Behaviour m_behaviour;
    std::string m_data;
    long long m_length = 0;
    std::vector<Request> m_requests;
};

}  // namespace uploadtest
