#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace graber {

// A closable queue between threads: Pop() blocks until a value arrives or the channel is
// closed and drained.
template <class T>
class Channel {
  public:
    void Push(T value) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(value));
        }
        m_cv.notify_one();
    }

    void Close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_cv.notify_all();
    }

    std::optional<T> Pop() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_closed || !m_items.empty(); });
        if (m_items.empty())
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<T> m_items;
    bool m_closed = false;
};

}  // namespace graber
