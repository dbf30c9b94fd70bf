#pragma once

#include <QString>
#include <chrono>
#include <exception>
#include <functional>

#include "crashreport/ratelimiter.h"
#include "base/exceptionhandler.h"

namespace sentry {
class Scope;
}

// The crash-report client's direct operations (not rate-limited). Until the crash-report
// handler has initialised the client, they do nothing. Safe to call from any thread.
namespace sentry {

void addBreadcrumb(const QString& category, const QString& message,
                   const QString& level = QStringLiteral("info"));
// Reports the exception with its type, message and the current stack trace.
void captureException(const std::exception& e);
// The same for any exception, typically std::current_exception() in a catch (...) block.
void captureException(const std::exception_ptr& e);

}  // namespace sentry

// The last of the application's exception handlers in a packaged build: initialises the
// crash-report client and reports the exceptions it is handed, at most `rateLimit` in a
// window of 60 seconds. Shows nothing and never ends the process.
class SentryExceptionHandler final : public ExceptionHandler {
  public:
    using Callback = std::function<void()>;

    SentryExceptionHandler(QString dsn, QString appVersion, QString environment,
                           Callback callback = {}, int rateLimit = 10,
                           RateLimiter::Clock clock = {});
    Q_DISABLE_COPY_MOVE(SentryExceptionHandler)

    // Initialises the client, takes its scope, then runs the callback (not when the DSN is
    // invalid: the client then stays off).
    void init() override;
    void handle(const QString& type, const QString& value, const StackTrace& trace) override;

    // Null until init() has run with a valid DSN.
    sentry::Scope* scope() const { return m_scope; }

    static constexpr std::chrono::seconds kRateWindow{60};

  private:
    const QString m_dsn;  // never shown or logged
    const QString m_appVersion;
    const QString m_environment;
    const Callback m_callback;
    RateLimiter m_rateLimiter;
    sentry::Scope* m_scope = nullptr;
};
