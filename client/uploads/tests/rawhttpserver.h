#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "rawsocket.h"

namespace uploadtest {

// A tus endpoint that answers PATCH requests with scripted raw bytes, for the socket-level cases
// no library server produces: chunked or close-delimited answers, interim answers, answers sent
// before the body has arrived, connections dropped mid-body, garbage. POST and HEAD answers are
// fixed (the upload is /files/1-raw; HEAD reports the bytes kept so far). One connection per
// request: every answer ends with a close.
class RawHttpServer {
  public:
    struct Step {
        long long readBody = -1;  // bytes of the body to read (and keep) first; -1: all of it
        std::string answer;       // "{offset}" is replaced by the number of bytes kept
        bool drain = true;        // read the rest of the body after answering, as servers do
    };

    RawHttpServer() {
        m_listener = rawsocket::listenLoopback(&m_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~RawHttpServer() {
        m_stop = true;
        rawsocket::shutdownBoth(m_listener);
        rawsocket::close(m_listener);
        m_thread.join();
    }

    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return m_port; }
    void script(std::deque<Step> steps) {
        std::lock_guard guard(m_mutex);
        m_steps = std::move(steps);
    }
    std::string data() const {
        std::lock_guard guard(m_mutex);
        return m_data;
    }
    std::string heads() const {
        std::lock_guard guard(m_mutex);
        return m_heads;
    }

  private:
    void serve() {
        while (!m_stop) {
            const rawsocket::Handle connection = rawsocket::accept(m_listener);
            if (connection == rawsocket::kInvalid)
                return;
            handle(connection);
            rawsocket::close(connection);
        }
    }

    void handle(rawsocket::Handle connection) {
        std::string in;
        char buffer[65536];
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const long n = rawsocket::receive(connection, buffer, sizeof buffer);
            if (n <= 0)
                return;
            in.append(buffer, static_cast<size_t>(n));
        }
        const std::string head = in.substr(0, end + 4);
        std::string body = in.substr(end + 4);
        long long length = 0;
        const size_t at = lower(head).find("content-length:");
        if (at != std::string::npos)
            length = std::stoll(head.substr(at + 15));
        const std::string method = head.substr(0, head.find(' '));
        std::unique_lock guard(m_mutex);
        m_heads += head;
        if (method == "POST") {
            reply(connection,
                  "HTTP/1.1 201 Created\r\nLocation: /files/1-raw\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
            m_data.clear();
            return;
        }
        if (method == "HEAD") {
            reply(connection, "HTTP/1.1 200 OK\r\nUpload-Offset: " + std::to_string(m_data.size()) +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        Step step;
        if (!m_steps.empty()) {
            step = m_steps.front();
            m_steps.pop_front();
        } else {
            step.answer = "HTTP/1.1 204 No Content\r\nUpload-Offset: {offset}\r\n\r\n";
        }
        const long long wanted = step.readBody < 0 ? length : step.readBody;
        guard.unlock();
        while (static_cast<long long>(body.size()) < wanted) {
            const long n = rawsocket::receive(connection, buffer, sizeof buffer);
            if (n <= 0)
                break;
            body.append(buffer, static_cast<size_t>(n));
        }
        guard.lock();
        m_data += body.substr(0, static_cast<size_t>(wanted));
        std::string answer = step.answer;
        const size_t placeholder = answer.find("{offset}");
        if (placeholder != std::string::npos)
            answer.replace(placeholder, 8, std::to_string(m_data.size()));
        guard.unlock();
        if (!answer.empty())
            reply(connection, answer);
        if (step.drain) {
            rawsocket::shutdownWrite(connection);
            while (rawsocket::receive(connection, buffer, sizeof buffer) > 0) {
            }
        }
    }

    static void reply(rawsocket::Handle connection, const std::string& bytes) {
        rawsocket::send(connection, bytes.data(), bytes.size());
    }

    static std::string lower(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    rawsocket::Handle m_listener = rawsocket::kInvalid;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::deque<Step> m_steps;
    std::string m_data;
    std::string m_heads;
};

}  // namespace uploadtest
