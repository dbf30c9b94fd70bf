#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace errors {

// An error value as the downloader passes them around: empty means "no error".
// Copies share the same underlying error, so sentinels compare by identity (Is).
// A wrapped error keeps its cause testable, like "%s: %w"; an aggregate holds a
// flat list of member errors.
class Error {
  public:
    Error() = default;

    static Error New(std::string text);
    // text is the full message; cause stays reachable through Unwrap and Is.
    static Error Wrapped(std::string text, Error cause);
    // "<prefix>: <cause text>", the usual "%s: %w" shape.
    static Error Wrap(const std::string& prefix, Error cause);
    // An operating-system failure, "<op> <path>: <strerror>"; Code() keeps the errno.
    static Error FromErrno(const std::string& op, const std::string& path, int errnum);
    static Error FromCode(std::string text, std::error_code code);

    explicit operator bool() const noexcept { return static_cast<bool>(m_impl); }
    std::string Text() const;  // an aggregate's text is built on demand
    Error Unwrap() const;
    std::error_code Code() const;  // the first code along the cause chain, or {}

    bool IsAggregate() const;
    const std::vector<Error>& Members() const;  // empty unless an aggregate

    // True when this error is target, wraps it, or (for an aggregate) has a member that is.
    bool Is(const Error& target) const;
    bool SameAs(const Error& other) const noexcept { return m_impl == other.m_impl; }

    friend Error Append(Error aggregate, const Error& err);

  private:
    struct Impl;
    explicit Error(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    // Never modified once shared, except by Append on an aggregate it owns alone.
    std::shared_ptr<Impl> m_impl;
};

// Adds err (or the members of an aggregate err) to aggregate and returns it.
// An empty err leaves aggregate unchanged; an empty aggregate starts a new one.
// Pass the aggregate with std::move to grow it in place: agg = Append(std::move(agg), e).
Error Append(Error aggregate, const Error& err);

// True when the error (or something it wraps) is a "no such file or directory" failure.
bool IsNotExist(const Error& err);

}  // namespace errors
