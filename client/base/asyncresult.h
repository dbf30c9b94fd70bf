#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

// The outcome of an operation that answers later: its value, or the failure it would have thrown.
// Handed to a callback that runs on the event loop; get() gives the value or rethrows, so the
// receiver catches failures as if the call had been synchronous.
template <class T>
class AsyncResult final {
  public:
    static AsyncResult success(T value) { return AsyncResult(std::move(value), nullptr); }
    static AsyncResult failure(std::exception_ptr failure) {
        return AsyncResult(std::nullopt, std::move(failure));
    }
    // The exception in flight (call inside a catch block).
    static AsyncResult currentFailure() { return failure(std::current_exception()); }

    bool ok() const { return !m_failure; }
    const std::exception_ptr& error() const { return m_failure; }
    // The value; rethrows the failure.
    const T& get() const {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return *m_value;
    }
    T take() {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return std::move(*m_value);
    }

  private:
    AsyncResult(std::optional<T> value, std::exception_ptr failure)
        : m_value(std::move(value)), m_failure(std::move(failure)) {}

    std::optional<T> m_value;
    std::exception_ptr m_failure;
};

// Runs `work` from the event loop, never before the caller has returned, and only while `context`
// lives: an answer that is known at once reaches its receiver the same way as a late one.
template <class Work>
void deliverLater(QObject* context, Work work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}
