#pragma once

#include <gtest/gtest.h>

#include "base/exceptionhandler.h"

// The application's exception handler in the Qt test programs: an exception that escapes an
// event handler fails the running test, where the client would only log it and go on. A test
// that expects one installs a RecordingHandler (graberstandins.h) while it may come.
class FailTestHandler final : public ExceptionHandler {
  public:
    void handle(const QString& type, const QString& value, const StackTrace& trace) override {
        ADD_FAILURE() << "an uncaught failure reached the application's exception handlers: "
                      << type.toStdString() << ": " << value.toStdString() << "\n"
                      << trace.toString().toStdString();
    }
};
