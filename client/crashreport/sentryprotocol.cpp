/*
 * Turns a DSN and an exception into what the crash-report service receives. Dsn::parse() yields
 * the key, the project and the envelope address; buildExceptionEvent() merges exception, trace,
 * options and scope snapshot into one JSON object, and buildEnvelope() frames that object for
 * sending. Nothing here keeps state or touches the network, so the results depend on the arguments
 * alone, apart from the random ids of newEventId().
 */
#include "crashreport/sentryprotocol.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace sentry {
namespace {

// Judges the text alone, without a name lookup: a host name other than "localhost" gives a null
// QHostAddress and so counts as not loopback, even if it would resolve to this machine.
bool isLoopback(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QJsonArray framesOf(const StackTrace& trace) {
    // The service lists frames oldest first, the frame that caught the exception last.
    QJsonArray frames;
    for (auto it = trace.frames().rbegin(); it != trace.frames().rend(); ++it) {
        // The address is always sent, in hexadecimal (255 becomes "0xff"); function and module are
        // left out when unknown instead of being sent as empty strings.
        QJsonObject frame{
            {QStringLiteral("instruction_addr"),
             QStringLiteral("0x") + QString::number(it->address, 16)},
        };
        if (!it->function.isEmpty())
            frame[QStringLiteral("function")] = it->function;
        if (!it->module.isEmpty())
            frame[QStringLiteral("package")] = it->module;
        frames.append(frame);
    }
    return frames;
}

QJsonArray breadcrumbsOf(const std::vector<Breadcrumb>& breadcrumbs) {
    QJsonArray values;
    for (const Breadcrumb& crumb : breadcrumbs) {
        values.append(QJsonObject{
            {QStringLiteral("timestamp"), formatTimestamp(crumb.timestamp)},
            {QStringLiteral("type"), QStringLiteral("default")},
            {QStringLiteral("category"), crumb.category},
            {QStringLiteral("message"), crumb.message},
            {QStringLiteral("level"), crumb.level},
        });
    }
    return values;
}

}  // namespace

std::optional<Dsn> Dsn::parse(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // The user name part of the URL carries the public key, so a DSN without one is rejected.
    if (!url.isValid() || url.host().isEmpty() || url.userName().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    // Plain HTTP passes for a loopback host only, so the key and the reports do not cross a
    // network unencrypted.
    if (scheme != QLatin1String("https") &&
        !(scheme == QLatin1String("http") && isLoopback(url.host())))
        return std::nullopt;

    QString path = url.path();
    // Without this, a path ending in a slash would give an empty project id.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString projectId = path.mid(slash + 1);
    // An empty path, or one of slashes only, has no slash left here and is rejected.
    if (slash < 0 || projectId.isEmpty())
        return std::nullopt;

    Dsn dsn;
    dsn.publicKey = url.userName();
    dsn.projectId = projectId;
    dsn.envelopeUrl.setScheme(scheme);
    dsn.envelopeUrl.setHost(url.host());
    // port() is -1 when the DSN names none, and setPort(-1) leaves the port unset, so the scheme's
    // default applies.
    dsn.envelopeUrl.setPort(url.port());
    // What precedes the project id is kept as a prefix: "/a/b/42" has its last slash at 4 and
    // becomes "/a/b/api/42/envelope/", while "/42" becomes "/api/42/envelope/".
    dsn.envelopeUrl.setPath(path.left(slash) + QStringLiteral("/api/") + projectId +
                            QStringLiteral("/envelope/"));
    return dsn;
}

QByteArray authHeader(const Dsn& dsn, const QString& clientVersion) {
    // Both values go into one arg() call, which replaces in a single pass, so a "%2" inside the
    // version would stay as it is.
    return QStringLiteral("Sentry sentry_version=7, sentry_client=tarvosync/%1, sentry_key=%2")
        .arg(clientVersion, dsn.publicKey)
        .toUtf8();
}

QString newEventId() {
    // Id128 gives 32 hexadecimal digits without braces or dashes.
    return QUuid::createUuid().toString(QUuid::Id128);
}

QString formatTimestamp(const QDateTime& time) {
    // Converted to UTC first, so the text ends in "Z" whatever time zone the argument has.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject buildExceptionEvent(const QString& eventId, const QDateTime& timestamp,
                                const ExceptionDescription& exception, const StackTrace& trace,
                                const EventOptions& options, const ScopeSnapshot& scope) {
    QJsonObject value{
        {QStringLiteral("type"), exception.type},
        {QStringLiteral("value"), exception.value},
    };
    // An empty trace leaves the key out altogether, so no empty frame list is sent.
    if (!trace.isEmpty())
        value[QStringLiteral("stacktrace")] =
            QJsonObject{{QStringLiteral("frames"), framesOf(trace)}};

    return QJsonObject{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), formatTimestamp(timestamp)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("error")},
        {QStringLiteral("release"), options.release},
        {QStringLiteral("environment"), options.environment},
        {QStringLiteral("sdk"), QJsonObject{{QStringLiteral("name"), QStringLiteral("tarvosync")},
                                            {QStringLiteral("version"), options.release}}},
        {QStringLiteral("user"), scope.user},
        {QStringLiteral("extra"), scope.extra},
        {QStringLiteral("breadcrumbs"),
         QJsonObject{{QStringLiteral("values"), breadcrumbsOf(scope.breadcrumbs)}}},
        {QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{value}}}},
    };
}

QByteArray buildEnvelope(const QString& eventId, const QJsonObject& event,
                         const QDateTime& sentAt) {
    // Serialised before the headers because the item header states its length. That is a count of
    // UTF-8 bytes, not characters: "é" counts as two.
    const QByteArray payload = QJsonDocument(event).toJson(QJsonDocument::Compact);
    const QJsonObject header{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("sent_at"), formatTimestamp(sentAt)},
    };
    const QJsonObject itemHeader{
        {QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("length"), payload.size()},
        {QStringLiteral("content_type"), QStringLiteral("application/json")},
    };
    // Compact JSON has no raw line breaks, as those inside strings are escaped, so each part stays
    // on its own line. The stated length leaves out the final newline.
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n' +
           QJsonDocument(itemHeader).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

}  // namespace sentry
