#pragma once

#include <QString>
#include <exception>

// What a service tells the crash-report service: the failures it caught and dealt with, and
// breadcrumbs (level "info") that later reports carry. Every service is handed one and reports
// each failure through it exactly once; nothing else sends a caught failure on.
// Implementations never throw and accept calls from any thread.
class CrashReporter {
  public:
    virtual ~CrashReporter() = default;

    // Reports the failure with its type, message and the current stack trace.
    virtual void captureException(const std::exception_ptr& failure) = 0;
    virtual void addBreadcrumb(const QString& category, const QString& message) = 0;

    // The process's crash-report client: silent until the crash-report handler has initialised
    // it, which only a packaged build does.
    static CrashReporter& client();
};
