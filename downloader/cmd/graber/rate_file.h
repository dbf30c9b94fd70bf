#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cmd/graber/log.h"
#include "graber/rate_limiter.h"

namespace cli {

// Follows the cap that the client writes into a small file while the downloader runs: the file
// is read once a second and holds one rate in the -max-rate form. A missing, unreadable or
// malformed file keeps the rate in force (a malformed one is logged once).
class RateFile {
  public:
    RateFile(std::string path, std::shared_ptr<graber::RateLimiter> limiter, Log& log,
             std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~RateFile();
    RateFile(const RateFile&) = delete;
    RateFile& operator=(const RateFile&) = delete;

    // Reads the file once (also done by the thread).
    void Poll();

  private:
    void run();

    const std::string m_path;
    const std::shared_ptr<graber::RateLimiter> m_limiter;
    Log& m_log;
    const std::chrono::milliseconds m_interval;
    std::string m_last;  // the content last acted on
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace cli
