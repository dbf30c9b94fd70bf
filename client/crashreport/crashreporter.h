#pragma once

#include <QJsonObject>
#include <QString>
#include <exception>

// How a part of the client tells of a failure it caught. The application context owns the one
// reporter of a run and hands it to the windows, which hand it to every service they create.
// A failure goes through exactly one of the two operations, once:
// - captureException: a failure dealt with where it happened (a bad progress line, a failed
//   bridge request or upload, a failed poll), sent straight to the crash-report service;
// - handOn: a failure that an event handler lets go, as one escaping a slot would; the
//   application's exception handlers write it out and, in a packaged build, send it
//   (rate-limited).
// Implementations never throw and accept calls from any thread.
class CrashReporter {
  public:
    virtual ~CrashReporter() = default;

    // Reports the failure with its type, message and the current stack trace.
    virtual void captureException(const std::exception_ptr& failure) = 0;
    // A breadcrumb (level "info") that later reports carry.
    virtual void addBreadcrumb(const QString& category, const QString& message) = 0;
    virtual void handOn(const std::exception_ptr& failure) = 0;
    // The user that later reports name: {"id", "email"} of the logged-in account, or an empty
    // object once nobody is.
    virtual void setUser(const QJsonObject& user) = 0;
};

// The reporter of a run: the crash-report client's direct operations, which do nothing until
// a packaged build's crash-report handler has initialised it, and the application's exception
// handlers.
class ClientCrashReporter final : public CrashReporter {
  public:
    void captureException(const std::exception_ptr& failure) override;
    void addBreadcrumb(const QString& category, const QString& message) override;
    void handOn(const std::exception_ptr& failure) override;
    void setUser(const QJsonObject& user) override;
};
