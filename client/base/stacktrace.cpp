#include "base/stacktrace.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#if defined(__GLIBC__)
#include <execinfo.h>
#define TARVO_HAVE_BACKTRACE 1
#endif
#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace {
constexpr int kMaxFrames = 64;

#ifdef TARVO_HAVE_BACKTRACE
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
#endif
}  // namespace

StackTrace StackTrace::capture(int skip) {
    StackTrace trace;
#ifdef TARVO_HAVE_BACKTRACE
    void* addresses[kMaxFrames];
    const int count = backtrace(addresses, kMaxFrames);
    char** symbols = backtrace_symbols(addresses, count);
    std::vector<StackFrame> frames;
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
#else
    Q_UNUSED(skip)
#endif
    return trace;
}

QString StackTrace::toString() const {
    QString text;
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        const StackFrame& frame = m_frames[i];
        text += QStringLiteral("  #%1 0x%2 %3 in %4\n")
                    .arg(i)
                    .arg(frame.address, 16, 16, QLatin1Char('0'))
                    .arg(frame.function.isEmpty() ? QStringLiteral("??") : frame.function,
                         frame.module.isEmpty() ? QStringLiteral("??") : frame.module);
    }
    return text;
}

QString demangle(const char* name) {
#if defined(__GNUG__)
    int status = 0;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromLatin1(readable);
        std::free(readable);
        return result;
    }
#endif
    return QString::fromLatin1(name);
}

ExceptionDescription describeException(const std::exception& exception) {
    return {demangle(typeid(exception).name()), QString::fromUtf8(exception.what())};
}

ExceptionDescription describeException(const std::exception_ptr& exception) {
    if (!exception)
        return {QStringLiteral("unknown"), QString()};
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return describeException(e);
    } catch (...) {
#if defined(__GNUG__)
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            return {demangle(type->name()), QString()};
#endif
        return {QStringLiteral("unknown"), QString()};
    }
}
