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

    void setClickHandler(const Clicked& clicked) override { m_service.setClickHandler(clicked); }
    bool balloonClicked() override { return m_tray.balloonClicked(); }

  protected:
    void show(const QString& title, const QString& text, const QString& iconFile,
              Clicked clicked) override {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            m_tray.notify(title, text, iconFile, std::move(clicked));
        else
            m_service.notify(title, text, iconFile, std::move(clicked));
    }

  private:
    TrayNotifier m_tray;
    DBusNotifier m_service;
};

}  // namespace

std::unique_ptr<Notifier> makeDesktopNotifier(QSystemTrayIcon& tray) {
    return std::make_unique<XdgNotifier>(tray);
}
