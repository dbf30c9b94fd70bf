/*
 * Lets code that knows only the Notifier interface raise tray messages.
 */
#pragma once

#include "ui/widgets/notifier.h"

// The tray icon's balloon.
class TrayNotifier final : public Notifier {
  public:
    explicit TrayNotifier(QSystemTrayIcon& tray) : m_tray(tray) {}

    void notify(const QString& title, const QString& text, const QString& iconFile) override;

  private:
    // Not owned: the tray icon must outlive this object.
    QSystemTrayIcon& m_tray;
};
