#pragma once

#include <QString>
#include <cstdio>
#include <exception>
#include <vector>

#include "base/stacktrace.h"

// A receiver of the exceptions that escape an event handler (see AppContext).
class ExceptionHandler {
  public:
    virtual ~ExceptionHandler() = default;
    // Runs once when the application context installs its hook.
    virtual void init() {}
    // One exception: its type name, its message and the stack where it was caught.
    virtual void handle(const QString& type, const QString& value, const StackTrace& trace) = 0;
};

// Writes the exception, its message and the stack trace to a stream (standard error by
// default) and an error record to the log, where users without a console find it.
class StderrExceptionHandler final : public ExceptionHandler {
  public:
    explicit StderrExceptionHandler(std::FILE* stream = stderr) : m_stream(stream) {}
    void handle(const QString& type, const QString& value, const StackTrace& trace) override;

  private:
    std::FILE* m_stream;
};

// The application's exception hook for uncaught failures: hands the exception to the
// installed handlers in order. Without an installed list, a StderrExceptionHandler takes it.
// Code that catches a failure which should still reach the handlers calls this from its
// catch block. Never throws.
void handleUncaughtException(const std::exception_ptr& exception = std::current_exception());
void handleUncaughtException(const QString& type, const QString& value, const StackTrace& trace);

// Sets the list that handleUncaughtException uses (the application context does this);
// an empty list restores the default. The handlers must outlive their installation.
void installExceptionHandlers(std::vector<ExceptionHandler*> handlers);
