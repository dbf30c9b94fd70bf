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

void DBusNotifier::setClickHandler(const std::function<void()>& clicked) {
    if (!m_clicked && clicked)
        m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), kInterface,
                      QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_clicked = clicked;
}

void DBusNotifier::onActionInvoked(uint id, const QString& action) {
    if (action == QLatin1String("default") && m_clicked &&
        std::find(m_sent.begin(), m_sent.end(), id) != m_sent.end())
        m_clicked();
}

void DBusNotifier::notify(const QString& title, const QString& text, const QString& iconFile) {
    if (!m_bus.isConnected()) {
        logRefusal(QStringLiteral("no session bus, the message is lost"), m_bus.lastError());
        return;
    }
    m_waiting.push_back({title, text, iconFile});
    if (m_markup == Markup::Unknown)
        askCapabilities();
    if (m_markup == Markup::Asking)
        return;
    for (const Message& message : std::exchange(m_waiting, {}))
        send(message);
}

void DBusNotifier::askCapabilities() {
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
        for (const Message& message : std::exchange(m_waiting, {}))
            send(message);
    });
}

void DBusNotifier::send(const Message& message) {
    // A file name may hold "<" or "&": a service that reads markup gets them escaped.
    const QString body = m_markup == Markup::Read ? message.text.toHtmlEscaped() : message.text;
    const QString icon =
        message.iconFile.isEmpty() ? QString() : QUrl::fromLocalFile(message.iconFile).toString();
    QDBusMessage call = methodCall(QStringLiteral("Notify"));
    // A click on a message opens the client, where the service offers that ("default").
    const QStringList actions =
        m_clicked ? QStringList{QStringLiteral("default"), QStringLiteral("Open TARVOSync")}
                  : QStringList();
    call << QStringLiteral("TARVOSync") << 0u << icon << message.title << body << actions
         << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            logRefusal(QStringLiteral("the desktop's notification service did not take a message"),
                       reply.error());
            return;
        }
        m_sent.push_back(reply.value());
        if (m_sent.size() > 64)  // the service forgets old ones too
            m_sent.erase(m_sent.begin());
    });
}
