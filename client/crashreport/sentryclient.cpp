/*
 * Keeps one process-wide reporting state and turns exceptions into envelopes for the HTTP
 * transport. Nothing is sent until init() has succeeded. captureException() copies the options and
 * transport under the hub's lock, then builds and sends the event with that lock released. User,
 * extras and breadcrumbs sit in the scope under its own mutex, and each event takes a snapshot of
 * them. close() turns reporting off and shuts the transport down.
 */
#include "crashreport/sentryclient.h"

#include <memory>

#include "base/logger.h"
#include "crashreport/sentrytransport.h"

namespace sentry {
namespace {

struct Hub {
    std::mutex mutex;
    bool initialized = false;
    EventOptions options;
    std::shared_ptr<HttpTransport> transport;
    Scope scope;
};

Hub& hub() {
    // Never destroyed: other threads may still report while the process exits.
    static auto* instance = new Hub;
    return *instance;
}

}  // namespace

void Scope::setUser(const QJsonObject& user) {
    std::lock_guard lock(m_mutex);
    m_user = user;
}

void Scope::setExtra(const QString& key, const QJsonValue& value) {
    std::lock_guard lock(m_mutex);
    m_extra[key] = value;
}

void Scope::addBreadcrumb(Breadcrumb breadcrumb) {
    std::lock_guard lock(m_mutex);
    m_breadcrumbs.push_back(std::move(breadcrumb));
    // The oldest breadcrumbs go first, so the latest kMaxBreadcrumbs remain.
    while (m_breadcrumbs.size() > kMaxBreadcrumbs)
        m_breadcrumbs.pop_front();
}

void Scope::clear() {
    std::lock_guard lock(m_mutex);
    m_user = {};
    m_extra = {};
    m_breadcrumbs.clear();
}

ScopeSnapshot Scope::snapshot() const {
    std::lock_guard lock(m_mutex);
    return {m_user, m_extra, {m_breadcrumbs.begin(), m_breadcrumbs.end()}};
}

bool init(const Options& options) {
    // Runs before the DSN is parsed, so a failed second init() also leaves an earlier client off.
    close(0);
    const std::optional<Dsn> dsn = Dsn::parse(options.dsn);
    if (!dsn) {
        tarvolog::logger().warning(QStringLiteral(
            "Sentry.init() - crash reports are off: the DSN is not a valid HTTPS DSN"));
        return false;
    }
    auto transport = std::make_shared<HttpTransport>(*dsn, options.release);
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    // Emptied in place: pointers handed out by currentScope() stay valid across close() and a new
    // init().
    h.scope.clear();
    h.options = {options.release, options.environment};
    h.transport = std::move(transport);
    h.initialized = true;
    return true;
}

bool isInitialized() {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    return h.initialized;
}

Scope* currentScope() {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    return h.initialized ? &h.scope : nullptr;
}

QString captureException(const ExceptionDescription& exception, const StackTrace& trace) {
    Hub& h = hub();
    EventOptions options;
    std::shared_ptr<HttpTransport> transport;
    {
        std::lock_guard lock(h.mutex);
        if (!h.initialized)
            return {};
        options = h.options;
        // This shared reference keeps the transport alive if another thread calls close() before
        // send().
        transport = h.transport;
    }
    try {
        QString eventId = newEventId();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QJsonObject event =
            buildExceptionEvent(eventId, now, exception, trace, options, h.scope.snapshot());
        transport->send(buildEnvelope(eventId, event, now));
        return eventId;
    } catch (const std::exception&) {
        return {};  // a report that cannot be made is not the user's problem
    }
}

bool flush(int timeoutMs) {
    Hub& h = hub();
    std::shared_ptr<HttpTransport> transport;
    {
        std::lock_guard lock(h.mutex);
        transport = h.transport;
    }
    // With no transport there is nothing to wait for, which counts as success.
    return !transport || transport->flush(timeoutMs);
}

void close(int timeoutMs) {
    Hub& h = hub();
    std::shared_ptr<HttpTransport> transport;
    {
        std::lock_guard lock(h.mutex);
        h.initialized = false;
        // The move leaves the hub's pointer null, so a repeated close() skips the shutdown. That
        // runs outside the lock, so it does not block other callers.
        transport = std::move(h.transport);
    }
    if (transport)
        transport->shutdown(timeoutMs);
}

}  // namespace sentry
