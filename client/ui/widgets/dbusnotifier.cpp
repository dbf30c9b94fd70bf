/*
 * Sends messages to the notification service over D-Bus without blocking, and runs an action when
 * one of them is clicked. The first message starts a capability query, and messages queue until
 * its reply settles whether their text must be escaped; after that they are sent at once. The id
 * in each successful reply is kept with the message's action, so that a later click signal can be
 * matched to it.
 */
#include "ui/widgets/dbusnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "base/logger.h"

namespace {

const QString kInterface = QString::fromLatin1(DBusNotifier::kService);

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(DBusNotifier::kService),
                                          QString::fromLatin1(DBusNotifier::kPath), kInterface,
                                          method);
}

void logRefusal(const QString& what, const QDBusError& error) {
    tarvolog::logger().warning(QStringLiteral("DBusNotifier.notify() - %1: %2 %3")
                                   .arg(what, error.name(), error.message()));
}

}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {}

// An empty handler takes the general action away but leaves the subscription, which messages with
// their own action still need.
void DBusNotifier::setClickHandler(const Clicked& clicked) {
    if (clicked)
        listenForClicks();
    m_clicked = clicked;
}

void DBusNotifier::listenForClicks() {
    if (m_listening)
        return;
    // A failed connect leaves the flag false, so the next call tries again.
    m_listening =
        m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), kInterface,
                      QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
}

// The id decides whether the message is this notifier's. A message without its own action runs the
// general handler set at the time of the click, not at the time of sending.
void DBusNotifier::onActionInvoked(uint id, const QString& action) {
    if (action != QLatin1String("default"))
        return;
    const auto sent =
        std::find_if(m_sent.begin(), m_sent.end(), [id](const Sent& s) { return s.id == id; });
    if (sent == m_sent.end())
        return;  // another program's message
    // A copy: the action may send a message, which changes m_sent.
    const Clicked clicked = sent->clicked ? sent->clicked : m_clicked;
    if (clicked)
        clicked();
}

void DBusNotifier::show(const QString& title, const QString& text, const QString& iconFile,
                        Clicked clicked) {
    if (!m_bus.isConnected()) {
        logRefusal(QStringLiteral("no session bus, the message is lost"), m_bus.lastError());
        return;
    }
    if (clicked)
        listenForClicks();
    // Queued before the state is checked, so each message takes the same path: it waits during
    // Asking, while with Read or Plain the loop below sends it straight away.
    m_waiting.push_back({title, text, iconFile, std::move(clicked)});
    if (m_markup == Markup::Unknown)
        askCapabilities();
    if (m_markup == Markup::Asking)
        return;
    for (Message& message : std::exchange(m_waiting, {}))
        send(std::move(message));
}

void DBusNotifier::askCapabilities() {
    // Set before the call so that messages shown meanwhile only join the queue. The state never
    // returns to Unknown, so the query is made once.
    m_markup = Markup::Asking;
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(methodCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        // Without an answer the messages still go, as plain text; their own call says why
        // they are refused.
        m_markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"))
                       ? Markup::Read
                       : Markup::Plain;
        for (Message& message : std::exchange(m_waiting, {}))
            send(std::move(message));
    });
}

void DBusNotifier::send(Message message) {
    // A file name may hold "<" or "&": a service that reads markup gets them escaped.
    const QString body = m_markup == Markup::Read ? message.text.toHtmlEscaped() : message.text;
    const QString icon =
        message.iconFile.isEmpty() ? QString() : QUrl::fromLocalFile(message.iconFile).toString();
    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    // A click on a message opens the client, or does the message's own action, where the
    // service offers that ("default").
    QStringList actions;
    if (message.clicked)
        actions = QStringList{QStringLiteral("default"), QStringLiteral("Open")};
    else if (m_clicked)
        actions = QStringList{QStringLiteral("default"), QStringLiteral("Open TARVOSync")};
    // The arguments go by position and type: 0u must be unsigned and makes this a new message
    // instead of a replacement, and -1 leaves the display time to the service.
    call << QStringLiteral("TARVOSync") << 0u << icon << message.title << body << actions
         << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, clicked = std::move(message.clicked)] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    logRefusal(
                        QStringLiteral("the desktop's notification service did not take a message"),
                        reply.error());
                    return;
                }
                m_sent.push_back({reply.value(), clicked});
                // The 65th accepted message pushes out the oldest entry; a click on that one then
                // finds no match and does nothing.
                if (m_sent.size() > 64)  // the service forgets old ones too
                    m_sent.erase(m_sent.begin());
            });
}
