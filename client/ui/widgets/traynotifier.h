#pragma once

#include "ui/widgets/notifier.h"

// The tray icon's balloon.
class TrayNotifier final : public Notifier {
  public:
    explicit TrayNotifier(QSystemTrayIcon& tray) : m_tray(tray) {}

    bool balloonClicked() override;

  protected:
    void show(const QString& title, const QString& text, const QString& iconFile,
              Clicked clicked) override;

  private:
    QSystemTrayIcon& m_tray;
    Clicked m_lastClicked;  // the action of the balloon shown last
};
