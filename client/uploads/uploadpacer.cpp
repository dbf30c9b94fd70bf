/*
 * Paces an upload with a token balance counted in bytes. Passing time adds to it in refill(),
 * take() grants a piece and subtracts it, and wait() turns a negative balance into the time until
 * it is back at zero. One mutex guards the state, and refill() expects its caller to hold it.
 */
#include "uploads/uploadpacer.h"

#include <algorithm>
#include <cmath>

namespace tus {
namespace {
constexpr double kBurstSeconds = 0.1;
constexpr double kMinBurst = 16 * 1024;
// One piece at a time while paced, so that the debt stays small.
constexpr qint64 kPacedPiece = 16 * 1024;
}  // namespace

void UploadPacer::setRate(qint64 bytesPerSecond) {
    std::lock_guard lock(m_mutex);
    refill(Clock::now());
    m_rate = std::max<qint64>(bytesPerSecond, 0);
    // Saved credit is dropped but debt is kept, so a new rate neither starts with a burst nor
    // forgives bytes already sent.
    m_tokens = std::min(m_tokens, 0.0);
}

qint64 UploadPacer::rate() const {
    std::lock_guard lock(m_mutex);
    return m_rate;
}

void UploadPacer::refill(Clock::time_point now) {
    if (!m_started) {
        m_started = true;
        m_last = now;
    }
    if (now > m_last && m_rate > 0) {
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        // At 100000 bytes/s a tenth of a second is 10000, so the floor of 16384 applies; at
        // 1000000 the cap is 100000.
        const double burst = std::max(static_cast<double>(m_rate) * kBurstSeconds, kMinBurst);
        m_tokens = std::min(m_tokens + seconds * static_cast<double>(m_rate), burst);
    }
    m_last = std::max(m_last, now);
}

qint64 UploadPacer::take(qint64 wanted, Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_rate == 0)
        return wanted;
    refill(now);
    // A balance of exactly zero still grants a piece: 16384 bytes leave -16384, which at 65536
    // bytes/s makes wait() answer 250 ms.
    if (m_tokens < 0)
        return 0;
    const qint64 granted = std::min(wanted, kPacedPiece);
    m_tokens -= static_cast<double>(granted);
    return granted;
}

std::chrono::milliseconds UploadPacer::wait(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_rate == 0)
        return std::chrono::milliseconds(0);
    refill(now);
    if (m_tokens >= 0)
        return std::chrono::milliseconds(0);
    const double ms = std::ceil(-m_tokens * 1000.0 / static_cast<double>(m_rate));
    return std::chrono::milliseconds(std::max<qint64>(static_cast<qint64>(ms), 1));
}

}  // namespace tus
