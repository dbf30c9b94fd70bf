#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

// One part of a web API answer, read once when the answer arrived: its value, or the failure
// of reading it. The failure reaches whoever asks for the value, as if the part were read
// then, so that a part nobody needs costs nothing and one that is broken fails where it is used.
template <class T>
class AnswerPart final {
  public:
    // Reads the part now; whatever read() throws is kept.
    template <class Reader>
    static AnswerPart read(Reader&& read) {
        AnswerPart part;
        try {
            part.m_value.emplace(std::forward<Reader>(read)());
        } catch (...) {
            part.m_failure = std::current_exception();
        }
        return part;
    }

    // A part never read: its value is a failure.
    AnswerPart() = default;

    bool hasValue() const { return m_value.has_value(); }
    // The value; throws the failure of its reading.
    const T& value() const {
        if (m_value)
            return *m_value;
        if (m_failure)
            std::rethrow_exception(m_failure);
        throw std::logic_error("an answer's part that was never read");
    }
    const std::exception_ptr& failure() const { return m_failure; }

  private:
    std::optional<T> m_value;
    std::exception_ptr m_failure;
};
