#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <utility>

class QSystemTrayIcon;

// Tells the user of an event while the window may be hidden: an upload that started, a site
// that cannot be reached, a project that arrived whole. Tests hand in one that records the
// messages.
class Notifier {
  public:
    using Clicked = std::function<void()>;

    virtual ~Notifier() = default;

    // iconFile: a picture file shown beside the message. clicked: what a click on this message
    // does (a complete project's opens its folder); empty: the click handler's.
    void notify(const QString& title, const QString& text, const QString& iconFile,
                Clicked clicked = {}) {
        show(title, text, iconFile, std::move(clicked));
    }
    // What a click on a message without an action of its own does (the main window shows
    // itself).
    virtual void setClickHandler(const Clicked& /*clicked*/) {}
    // The tray's balloon reports its clicks through the tray icon, which the main window
    // follows and hands on here: runs the action of the last balloon shown (a balloon replaces
    // the one before), or returns false when it had none.
    virtual bool balloonClicked() { return false; }

  protected:
    virtual void show(const QString& title, const QString& text, const QString& iconFile,
                      Clicked clicked) = 0;
};

// The desktop's own: the tray icon's balloon, or where the desktop has no tray (Linux) its
// notification service. One per system (notifier_<system>.cpp, chosen by CMake).
std::unique_ptr<Notifier> makeDesktopNotifier(QSystemTrayIcon& tray);
