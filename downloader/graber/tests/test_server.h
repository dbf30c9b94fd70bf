/*
 * Runs an in-process HTTP or HTTPS server on the loopback interface, for tests that need a
 * download server with controlled faults. A test registers resources or handlers by path, makes
 * its requests through url(), then compares the recorded requests. Each GET or HEAD passes through
 * serve(), which records it, copies out what is registered for the path, and builds the answer
 * with the delays, cuts and range behaviour asked for. Requests run on pool threads while the test
 * thread changes the registrations, so one mutex guards both maps and the record.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace graber::testing {

// A file the test server serves, with switchable faults.
struct Resource {
    std::string body;
    bool ranges = true;        // "Accept-Ranges: bytes", and "Range" honoured
    bool ignoreRange = false;  // advertises ranges, but answers a ranged GET with the whole file
    int status = 200;          // another status answers with a short text body
    std::string lastModified;
    std::string contentDisposition;
    // Counted from the start of the body actually sent, after a range is applied. With 100 bytes,
    // "bytes=40-" and a cut of 10, the client gets bytes 40 to 49 under a declared length of 60.
    std::optional<std::size_t> cutAfter;       // the connection closes after this many body bytes
    bool chunked = false;                      // no Content-Length
    std::optional<std::size_t> headLength;     // a HEAD answer declaring another length
    std::chrono::milliseconds headerDelay{0};  // before the response starts
    std::chrono::milliseconds pieceDelay{0};   // between pieces of 4 KiB of the body
};

// What the server saw of one request.
struct Seen {
    // serve() fills these fields by position, so their order must match its initialiser.
    std::string method;
    std::string target;
    std::string range;
    std::string authorization;
    std::string userAgent;
    // Tells a missing header from an empty one, which the string alone cannot.
    bool hasAuthorization = false;
    int remotePort = 0;  // tells connections apart
};

// An HTTP(S) server on 127.0.0.1 with a random port, serving Resources by path and recording
// every request. Handlers registered with On() take precedence over resources.
class TestServer {
  public:
    // With cert and key files: HTTPS (where cpp-httplib is built with OpenSSL).
    explicit TestServer(const std::string& certFile = {},
                        [[maybe_unused]] const std::string& keyFile = {}) {
        if (certFile.empty()) {
            m_server = std::make_unique<httplib::Server>();
        } else {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            m_server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
            m_scheme = "https";
#else
            throw std::runtime_error("this cpp-httplib has no TLS");
#endif
        }
        // A kept-alive connection occupies a pool thread until it closes, so the pool must exceed
        // the connections a test holds open at once.
        m_server->new_task_queue = [] { return new httplib::ThreadPool(48); };
        m_server->set_keep_alive_timeout(30);
        m_server->set_keep_alive_max_count(100000);
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            serve(req, res);
        };
        // cpp-httplib routes HEAD through the GET handlers too, so serve() sees both methods.
        m_server->Get(".*", handler);
        // Binding before the thread starts means the port is known by the time the constructor
        // returns.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() only reaches a server that is already listening.
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~TestServer() {
        // listen_after_bind() blocks its thread until stop(), so joining first would wait forever.
        m_server->stop();
        m_thread.join();
    }

    int port() const {
        return m_port;
    }
    // The path is appended unescaped and needs its leading slash.
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return m_scheme + "://" + host + ":" + std::to_string(m_port) + path;
    }

    // Replaces what the path held; a request already past its lookup in serve() keeps its own copy
    // of the old resource.
    void Put(const std::string& path, Resource resource) {
        std::lock_guard lock(m_mutex);
        m_resources[path] = std::move(resource);
    }
    void On(const std::string& path, httplib::Server::Handler handler) {
        std::lock_guard lock(m_mutex);
        m_handlers[path] = std::move(handler);
    }

    std::vector<Seen> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // "HEAD /a", "GET /a bytes=5-": one line per request, for comparing whole sequences.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        // Requests() takes the lock itself; locking here as well would deadlock, as the mutex is
        // not recursive.
        for (const Seen& s : Requests()) {
            lines.push_back(s.method + " " + s.target + (s.range.empty() ? "" : " " + s.range));
        }
        return lines;
    }
    // Clears only the record; resources and handlers stay registered.
    void Forget() {
        std::lock_guard lock(m_mutex);
        m_seen.clear();
    }

  private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        std::optional<Resource> resource;
        httplib::Server::Handler handler;
        {
            // The lock covers only the record and the lookups, so a delayed answer does not hold
            // up others and a handler may call Put() or Requests().
            std::lock_guard lock(m_mutex);
            // Recorded before any delay or refusal, so failed requests count too. The target is
            // kept as sent, "/render%2042.json", while the lookups use the decoded path, "/render
            // 42.json".
            m_seen.push_back({req.method, req.target, req.get_header_value("Range"),
                              req.get_header_value("Authorization"),
                              req.get_header_value("User-Agent"), req.has_header("Authorization"),
                              req.remote_port});
            if (auto it = m_handlers.find(req.path); it != m_handlers.end())
                handler = it->second;
            if (auto it = m_resources.find(req.path); it != m_resources.end())
                resource = it->second;
        }
        // The server answers ranges only as the resource says, never on its own.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (handler)
            return handler(req, res);
        if (!resource) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
            return;
        }
        std::this_thread::sleep_for(resource->headerDelay);
        if (resource->status != 200) {
            res.status = resource->status;
            res.set_content("refused", "text/plain");
            return;
        }
        res.set_header("Accept-Ranges", resource->ranges ? "bytes" : "none");
        if (!resource->lastModified.empty())
            res.set_header("Last-Modified", resource->lastModified);
        if (!resource->contentDisposition.empty()) {
            res.set_header("Content-Disposition", resource->contentDisposition);
        }
        std::string body = resource->body;
        const std::string range = req.get_header_value("Range");
        // Only the open-ended form is honoured; "bytes=0-99" gets the whole body with 200. For a
        // 10-byte body, "bytes=4-" parses to 4 and answers "bytes 4-9/10" with six bytes.
        if (req.method == "GET" && !range.empty() && resource->ranges && !resource->ignoreRange &&
            range.rfind("bytes=", 0) == 0 && range.back() == '-') {
            const std::size_t from = std::stoul(range.substr(6));
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(body.size() - 1) + "/" +
                                                std::to_string(body.size()));
            body = body.substr(std::min(from, body.size()));
        } else {
            res.status = 200;
        }
        if (req.method == "HEAD") {
            // The filler is never sent: its size only sets the Content-Length that cpp-httplib
            // declares for the HEAD.
            res.set_content(resource->headLength ? std::string(*resource->headLength, 'h') : body,
                            "application/octet-stream");
            return;
        }
        // The providers run after serve() has returned, so they share ownership of the body.
        auto shared = std::make_shared<std::string>(std::move(body));
        const auto cut = resource->cutAfter.value_or(shared->size());
        const auto delay = resource->pieceDelay;
        auto provider = [shared, cut, delay](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= cut)
                return false;  // closes the connection
            std::this_thread::sleep_for(delay);
            // A cut at 10000 sends pieces of 4096, 4096 and 1808 bytes; the next call finds the
            // offset at the cut and fails.
            const std::size_t n = std::min<std::size_t>(4096, cut - offset);
            sink.write(shared->data() + offset, n);
            return true;
        };
        if (resource->chunked) {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [shared, provider](std::size_t offset, httplib::DataSink& sink) {
                    // The end is tested before the cut, because an uncut body has its cut at its
                    // own size and would otherwise end as a broken connection.
                    if (offset >= shared->size()) {
                        sink.done();
                        return true;
                    }
                    return provider(offset, sink);
                });
        } else if (resource->cutAfter || delay.count() > 0) {
            // Declares the full length even when a cut is set, so the client can tell that the
            // body fell short.
            res.set_content_provider(
                shared->size(), "application/octet-stream",
                [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return provider(offset, sink);
                });
        } else {
            res.set_content(*shared, "application/octet-stream");
        }
    }

    std::unique_ptr<httplib::Server> m_server;
    std::string m_scheme = "http";
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Resource> m_resources;
    std::map<std::string, httplib::Server::Handler> m_handlers;
    std::vector<Seen> m_seen;
};

}  // namespace graber::testing
