/*
 * Turns an uncaught exception into a type, a message and a stack trace and passes them to the
 * installed handlers in turn. The list is shared between threads and guarded by a mutex; each
 * report works on its own copy. With no list installed, a built-in handler writes to standard
 * error and the log.
 */
#include "base/exceptionhandler.h"

#include <mutex>

#include "base/logger.h"

namespace {

// A static inside a function is built on first use, so a report made while other static objects
// are still being set up finds it ready.
std::mutex& handlersMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<ExceptionHandler*>& installedHandlers() {
    static std::vector<ExceptionHandler*> handlers;
    return handlers;
}

ExceptionHandler& defaultHandler() {
    static StderrExceptionHandler handler;
    return handler;
}

}  // namespace

void StderrExceptionHandler::handle(const QString& type, const QString& value,
                                    const StackTrace& trace) {
    const QString exception = value.isEmpty() ? type : type + QStringLiteral(": ") + value;
    tarvolog::logger().error(QStringLiteral("ExceptionHook - uncaught ") + exception);
    // Only the exception's text is escaped; the report's own line feeds have to stay.
    QString text = QStringLiteral("Uncaught exception ") +
                   tarvolog::escapeControlCharacters(exception) + QLatin1Char('\n');
    if (!trace.isEmpty())
        text += QStringLiteral("Stack trace (innermost first):\n") + trace.toString();
    const QByteArray bytes = text.toLocal8Bit();
    // One write, so that reports from two threads do not mix.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void handleUncaughtException(const std::exception_ptr& exception) {
    // Skips this function: the trace starts at the code that caught the exception.
    const StackTrace trace = StackTrace::capture(1);
    const ExceptionDescription description = describeException(exception);
    handleUncaughtException(description.type, description.value, trace);
}

void handleUncaughtException(const QString& type, const QString& value, const StackTrace& trace) {
    std::vector<ExceptionHandler*> handlers;
    {
        // Held just for the copy: a handler that reports a failure or installs a list itself would
        // otherwise block on this mutex, which is not recursive.
        std::lock_guard lock(handlersMutex());
        handlers = installedHandlers();
    }
    if (handlers.empty())
        handlers.push_back(&defaultHandler());
    for (ExceptionHandler* handler : handlers) {
        // A failing handler must not keep the next ones from their turn, nor end the client.
        try {
            handler->handle(type, value, trace);
        } catch (...) {
            std::fputs("An exception handler failed\n", stderr);
        }
    }
}

// A report already running goes on with its copy of the old list, so the old handlers must live
// until it ends.
void installExceptionHandlers(std::vector<ExceptionHandler*> handlers) {
    std::lock_guard lock(handlersMutex());
    installedHandlers() = std::move(handlers);
}
