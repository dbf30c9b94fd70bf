#pragma once

#include <QtGlobal>
#include <chrono>
#include <mutex>

namespace tus {

// The pace of one upload's bytes: a token bucket that the uploading thread draws from and that
// the transfer controller's share sets from any thread. It holds at most a tenth of a second, so
// the rate stays smooth; the balance may go below zero by one piece, and sending waits until it
// is back.
class UploadPacer {
  public:
    using Clock = std::chrono::steady_clock;

    // 0: no pace.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const;

    // How much of wanted may go now (all of it without a pace; 0 while in debt); counted as sent.
    qint64 take(qint64 wanted, Clock::time_point now = Clock::now());
    // How long until take() gives something again.
    std::chrono::milliseconds wait(Clock::time_point now = Clock::now());

  private:
    void refill(Clock::time_point now);

    mutable std::mutex m_mutex;
    qint64 m_rate = 0;
    double m_tokens = 0;
    Clock::time_point m_last;
    bool m_started = false;
};

}  // namespace tus
