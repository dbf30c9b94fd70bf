#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <deque>
#include <mutex>

#include "crashreport/sentryprotocol.h"
#include "base/stacktrace.h"

// The process-wide crash-report client: initialisation, the current scope, captures.
// Every function may be called from any thread. Before init() (and after close()) captures
// and breadcrumbs go nowhere.
namespace sentry {

// The user, extra values and breadcrumbs that every event carries.
class Scope final {
  public:
    static constexpr std::size_t kMaxBreadcrumbs = 100;

    // An empty object is the empty record; {"id": null, "email": ...} a user without id.
    void setUser(const QJsonObject& user);
    void setExtra(const QString& key, const QJsonValue& value);
    void addBreadcrumb(Breadcrumb breadcrumb);
    void clear();
    ScopeSnapshot snapshot() const;

  private:
    mutable std::mutex m_mutex;
    QJsonObject m_user;
    QJsonObject m_extra;
    std::deque<Breadcrumb> m_breadcrumbs;
};

struct Options {
    QString dsn;
    QString release;
    QString environment;
};

// Starts the client with a fresh scope. False (and the client stays off) when the DSN is
// not a valid HTTPS DSN. Calling it again replaces the previous client.
bool init(const Options& options);
bool isInitialized();
// The current scope while the client is initialised, otherwise null. The pointer stays
// valid for the whole process.
Scope* currentScope();
// Sends one exception event with the scope's contents; returns its id, or nothing when
// the client is off. Never blocks on the network and never throws.
QString captureException(const ExceptionDescription& exception, const StackTrace& trace);
// Waits until the reports sent so far have been delivered or have failed.
bool flush(int timeoutMs);
// Delivers what it can within the time, then stops the client.
void close(int timeoutMs = 2000);

}  // namespace sentry
