#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace graber {

// A signal that fires once and stays fired; waiting on it after it fired returns at once.
// Whatever was written before Fire() is visible to a thread that saw Fired() or returned from
// Wait().
class Event {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Fire() {
        {
            std::lock_guard lock(m_mutex);
            m_fired.store(true, std::memory_order_release);
        }
        m_cv.notify_all();
    }

    bool Fired() const noexcept { return m_fired.load(std::memory_order_acquire); }

    void Wait() const {
        if (Fired())
            return;
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return Fired(); });
    }

    template <class Duration>
    bool WaitFor(Duration timeout) const {
        if (Fired())
            return true;
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [this] { return Fired(); });
    }

  private:
    std::atomic<bool> m_fired{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
};

}  // namespace graber
