#include <QDBusConnection>
#include <QSystemTrayIcon>

#include "ui/widgets/dbusnotifier.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/traynotifier.h"

namespace {

// Many desktops (stock GNOME among them) have no tray: there the balloon would show nothing,
// and the desktop's notification service takes the message instead. Asked for each message,
// since a tray may come or go while the client runs.
class XdgNotifier final : public Notifier {
  public:
    explicit XdgNotifier(QSystemTrayIcon& tray)
        : m_tray(tray), m_service(QDBusConnection::sessionBus()) {}

    void notify(const QString& title, const QString& text, const QString& iconFile) override {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            m_tray.notify(title, text, iconFile);
        else
            m_service.notify(title, text, iconFile);
    }
    void setClickHandler(const std::function<void()>& clicked) override {
        m_service.setClickHandler(clicked);
    }

  private:
    TrayNotifier m_tray;
    DBusNotifier m_service;
};

}  // namespace

std::unique_ptr<Notifier> makeDesktopNotifier(QSystemTrayIcon& tray) {
    return std::make_unique<XdgNotifier>(tray);
}
