/*
 * Renders a captured stack as text and turns exceptions into a type name and a message for
 * reports. Both forms of describeException() name the type through demangle(). The exception_ptr
 * form has to rethrow to learn what it holds, and hands a std::exception on to the reference form.
 */
#include "base/stacktrace.h"

#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

QString StackTrace::toString() const {
    QString text;
    for (std::size_t i = 0; i < m_frames.size(); ++i) {
        const StackFrame& frame = m_frames[i];
        // Function and module are filled in by one arg() call, so a "%4" inside a function's name
        // is not taken for a placeholder.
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
    // With no buffer given, the result is allocated with malloc, so it is copied into the QString
    // and then released with std::free().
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
    // typeid on a reference to a polymorphic class gives the dynamic type: a std::runtime_error
    // held as std::exception is still named std::runtime_error.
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
