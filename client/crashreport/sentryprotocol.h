#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

#include "base/stacktrace.h"

// The crash-report service's wire format: DSN, auth header, event and envelope.
namespace sentry {

// "https://<key>@<host>[:port][/prefix]/<project id>"
struct Dsn {
    QString publicKey;
    QString projectId;
    QUrl envelopeUrl;  // <scheme>://<host>[:port][/prefix]/api/<project id>/envelope/

    // Nothing for a malformed DSN. Only HTTPS is accepted, except for a loopback host,
    // where plain HTTP leaves the machine with nothing (local test receivers).
    static std::optional<Dsn> parse(const QString& text);
};

struct Breadcrumb {
    QDateTime timestamp;  // UTC
    QString category;
    QString message;
    QString level;
};

// What the scope holds when an event is built.
struct ScopeSnapshot {
    QJsonObject user;
    QJsonObject extra;
    std::vector<Breadcrumb> breadcrumbs;
};

struct EventOptions {
    QString release;
    QString environment;
};

// "Sentry sentry_version=7, sentry_client=tarvosync/<version>, sentry_key=<key>"
QByteArray authHeader(const Dsn& dsn, const QString& clientVersion);

// A new event id: 32 lower-case hexadecimal digits.
QString newEventId();

QJsonObject buildExceptionEvent(const QString& eventId, const QDateTime& timestamp,
                                const ExceptionDescription& exception, const StackTrace& trace,
                                const EventOptions& options, const ScopeSnapshot& scope);

// Envelope header line, item header line, event payload.
QByteArray buildEnvelope(const QString& eventId, const QJsonObject& event, const QDateTime& sentAt);

// RFC 3339 in UTC with milliseconds, as the service reads timestamps.
QString formatTimestamp(const QDateTime& time);

}  // namespace sentry
