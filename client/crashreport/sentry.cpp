/*
 * Offers two ways to the crash-report client: free functions that report at once, and an exception
 * handler that asks its rate limiter first. Both depend on the client having been initialised,
 * which the handler's init() does; before that, breadcrumbs find no scope and captures send
 * nothing.
 */
#include "crashreport/sentry.h"

#include <QDateTime>

#include "crashreport/sentryclient.h"

namespace sentry {

void addBreadcrumb(const QString& category, const QString& message, const QString& level) {
    if (Scope* scope = currentScope())
        scope->addBreadcrumb({QDateTime::currentDateTimeUtc(), category, message, level});
}

void captureException(const std::exception& e) {
    if (!isInitialized())
        return;
    // Picks the overload that takes a description and a trace, so this is no recursion.
    captureException(describeException(e), StackTrace::capture(1));
}

void captureException(const std::exception_ptr& e) {
    if (!isInitialized())
        return;
    captureException(describeException(e), StackTrace::capture(1));
}

}  // namespace sentry

SentryExceptionHandler::SentryExceptionHandler(QString dsn, QString appVersion, QString environment,
                                               Callback callback, int rateLimit,
                                               RateLimiter::Clock clock)
    : m_dsn(std::move(dsn)),
      m_appVersion(std::move(appVersion)),
      m_environment(std::move(environment)),
      m_callback(std::move(callback)),
      m_rateLimiter(rateLimit, kRateWindow, std::move(clock)) {}

void SentryExceptionHandler::init() {
    sentry::init({m_dsn, m_appVersion, m_environment});
    m_scope = sentry::currentScope();
    // Without a client (no valid DSN) there is no scope for the callback to fill.
    if (m_scope && m_callback)
        m_callback();
}

void SentryExceptionHandler::handle(const QString& type, const QString& value,
                                    const StackTrace& trace) {
    // A refused report is dropped, not queued: at the default limit the eleventh within one window
    // is lost.
    if (!m_rateLimiter.tryAcquire())
        return;
    sentry::captureException(ExceptionDescription{type, value}, trace);
}
