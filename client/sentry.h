#pragma once

#include <QString>
#include <exception>

// The crash-report client's direct operations (not rate-limited). Until the crash-report
// handler has initialised the client, they do nothing. Safe to call from any thread.
namespace sentry {

void addBreadcrumb(const QString& category, const QString& message,
                   const QString& level = QStringLiteral("info"));
// Reports the exception with its type, message and the current stack trace.
void captureException(const std::exception& e);

}  // namespace sentry
