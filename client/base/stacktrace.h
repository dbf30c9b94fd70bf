#pragma once

#include <QString>
#include <QtGlobal>
#include <exception>
#include <vector>

// The call stack at a point of the program, for the exception handlers and crash reports.
// Captured with glibc's backtrace() on Linux and RtlCaptureStackBackTrace on Windows (one small
// file each); elsewhere a capture is empty.
struct StackFrame {
    quintptr address = 0;
    QString module;    // the executable or shared library holding the frame
    QString function;  // demangled; empty when the symbol is not exported
};

class StackTrace final {
  public:
    StackTrace() = default;
    // The caller's stack, innermost frame first; `skip` drops that many frames of the caller.
    static StackTrace capture(int skip = 0);

    const std::vector<StackFrame>& frames() const { return m_frames; }
    bool isEmpty() const { return m_frames.empty(); }
    // One line per frame, innermost first: "  #0 0x000055d0c3a1b2c4 AppContext::f() in /bin/x".
    QString toString() const;

  private:
    std::vector<StackFrame> m_frames;
};

// The readable form of a compiler's type name ("std::runtime_error").
QString demangle(const char* name);

// The type name and message of an exception, for reports; works for any thrown type.
struct ExceptionDescription {
    QString type;
    QString value;
};
ExceptionDescription describeException(const std::exception_ptr& exception);
ExceptionDescription describeException(const std::exception& exception);
