// Linux: glibc's backtrace(), with the names of the symbols the program exports (-rdynamic).
#include <execinfo.h>

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>

#include "base/stacktrace.h"

namespace {
constexpr int kMaxFrames = 64;

// glibc writes "module(symbol+0x1a) [0x55d0c3a1b2c4]", "module(+0x1234) [...]" or "module [...]".
StackFrame parseSymbol(void* address, const char* text) {
    StackFrame frame;
    frame.address = reinterpret_cast<quintptr>(address);
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(.*?)(?:\(([^+)]*)(?:\+[^)]*)?\))?\s*\[)"));
    const auto match = pattern.match(QString::fromLocal8Bit(text));
    if (match.hasMatch()) {
        frame.module = match.captured(1).trimmed();
        const QString symbol = match.captured(2);
        if (!symbol.isEmpty())
            frame.function = demangle(symbol.toLatin1().constData());
    }
    return frame;
}
}  // namespace

StackTrace StackTrace::capture(int skip) {
    StackTrace trace;
    void* addresses[kMaxFrames];
    const int count = backtrace(addresses, kMaxFrames);
    char** symbols = backtrace_symbols(addresses, count);
    std::vector<StackFrame> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i)
        frames.push_back(parseSymbol(addresses[i], symbols ? symbols[i] : ""));
    // Frame 0 is this function, unless a sanitizer's backtrace() wrapper stands before it.
    int first = 1;
    for (int i = 0; i < std::min(count, 3); ++i)
        if (frames[i].function.startsWith(QLatin1String("StackTrace::capture")))
            first = i + 1;
    for (int i = first + skip; i < count; ++i)
        trace.m_frames.push_back(std::move(frames[i]));
    std::free(symbols);
    return trace;
}
