#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

#include "ui/widgets/notifier.h"

// The desktop's notification service (org.freedesktop.Notifications) on a session bus: how a
// desktop without a tray shows what the tray's balloon would. Nothing waits for the service:
// each call is sent and its answer read on the event loop; a message the service does not take
// is logged and dropped.
class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DBusNotifier)

  public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";

    explicit DBusNotifier(QDBusConnection bus, QObject* parent = nullptr);

    // Its messages then carry the default action, which the service invokes on a click.
    void setClickHandler(const Clicked& clicked) override;

  protected:
    void show(const QString& title, const QString& text, const QString& iconFile,
              Clicked clicked) override;

  private slots:
    // The service's ActionInvoked signal (a slot by name: Qt's D-Bus signals have no other).
    void onActionInvoked(uint id, const QString& action);

  private:
    struct Message {
        QString title;
        QString text;
        QString iconFile;
        Clicked clicked;  // its own action, if any
    };
    struct Sent {
        uint id;  // the service's
        Clicked clicked;
    };
    // Whether the service reads the text as markup is asked once, before the first message.
    enum class Markup { Unknown, Asking, Read, Plain };

    void askCapabilities();
    void send(Message message);
    // Follows the service's reports of clicks, from the first message that can be clicked on.
    void listenForClicks();

    QDBusConnection m_bus;
    Markup m_markup = Markup::Unknown;
    std::vector<Message> m_waiting;  // until the service has said how it reads texts
    Clicked m_clicked;
    bool m_listening = false;
    std::vector<Sent> m_sent;  // this notifier's messages
};
