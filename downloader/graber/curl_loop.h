#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

namespace graber {

class Exchange;
class HttpClient;

// Drives the exchanges of one thread on one of the client's connection pools. It holds the pool
// for its whole life, so a listing request and a batch never drive it at the same time.
class CurlLoop {
  public:
    explicit CurlLoop(HttpClient& client, std::size_t pool = 0);
    ~CurlLoop();
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    // Runs task on the loop's thread; callable from any thread.
    void Post(std::function<void()> task);
    // Drives the exchanges and posted tasks until more() returns false.
    void Run(const std::function<bool()>& more);

    HttpClient& client() noexcept { return m_client; }

  private:
    friend class Exchange;
    void add(Exchange& exchange);
    void remove(Exchange& exchange);
    bool runPosted();
    void finishDone();
    // Ends exchanges past their time limits, writes body held back past its time and resumes
    // exchanges that the rate limiter let wait. Returns the next time one of those is due.
    std::optional<std::chrono::steady_clock::time_point> checkTimers();

    HttpClient& m_client;
    std::unique_lock<std::mutex> m_lease;
    CURLM* m_multi;
    std::unordered_set<Exchange*> m_active;
    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;
    std::thread::id m_thread;
};

}  // namespace graber
