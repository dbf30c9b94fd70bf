#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;

// Tells the user of an event while the window may be hidden: an upload that started, a site
// that cannot be reached. Tests hand in one that records the messages.
class Notifier {
  public:
    virtual ~Notifier() = default;

    // iconFile: a picture file shown beside the message.
    virtual void notify(const QString& title, const QString& text, const QString& iconFile) = 0;
    // What a click on one of its messages does (the main window shows itself). The tray's
    // balloon reports its clicks through the tray icon, which the main window follows itself.
    virtual void setClickHandler(const std::function<void()>& /*clicked*/) {}
};

// The desktop's own: the tray icon's balloon, or where the desktop has no tray (Linux) its
// notification service. One per system (notifier_<system>.cpp, chosen by CMake).
std::unique_ptr<Notifier> makeDesktopNotifier(QSystemTrayIcon& tray);
