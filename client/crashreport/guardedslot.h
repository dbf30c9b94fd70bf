#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "crashreport/crashreporter.h"

// An event handler (a slot, a timer's action) whose exception stops where Qt calls it: it is
// handed on to the application's exception handlers and the client goes on. Qt's own frames are
// not exception-safe, so nothing may unwind through a signal's emission or the event loop. The
// reporter must outlive the connection. Made by guardedSlot().
template <typename Slot>
class GuardedSlot {
  public:
    GuardedSlot(CrashReporter& reporter, Slot slot)
        : m_reporter(&reporter), m_slot(std::move(slot)) {}

    // Takes as many of the signal's arguments as the slot does (Qt tries the longest first).
    template <typename... Arguments>
    auto operator()(Arguments&&... arguments) const
        -> std::enable_if_t<std::is_invocable_v<const Slot&, Arguments...>> {
        try {
            std::invoke(m_slot, std::forward<Arguments>(arguments)...);
        } catch (...) {
            m_reporter->handOn(std::current_exception());
        }
    }

  private:
    CrashReporter* m_reporter;
    Slot m_slot;
};

template <typename Slot>
GuardedSlot<Slot> guardedSlot(CrashReporter& reporter, Slot slot) {
    return GuardedSlot<Slot>(reporter, std::move(slot));
}

// Runs the work of an event handler. An exception is handed on to the exception handlers, as
// one that escaped a slot would be, and the client goes on. Returns whether the work ran
// through.
template <typename Work>
bool guarded(CrashReporter& reporter, Work&& work) {
    try {
        work();
        return true;
    } catch (...) {
        reporter.handOn(std::current_exception());
        return false;
    }
}
