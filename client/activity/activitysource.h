#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// What the user is doing, as far as the desktop tells: which program's window is in front, how
// long ago the last input came, and whether the session is locked. Never what was typed or
// shown: only the time of the last input and the active window's process name.
struct ActivitySample {
    enum class Status {
        Ok,
        NotAvailable,  // the desktop offers none of it (Wayland, no display): the schedule applies
        Failed,        // the source stopped answering (the display went away)
    };
    Status status = Status::NotAvailable;
    QString reason;  // why not Ok, for the log and the settings page
    // The process of the active window, as the system names its program file ("blender",
    // "Nuke13.2", ".exe" left out); empty when no window is active or its process is unknown.
    QString activeProcess;
    std::optional<std::chrono::milliseconds> sinceLastInput;  // unknown without an idle counter
    std::optional<bool> locked;  // unknown without the desktop's screensaver or lock service
};

// One per operating system (activitysource_<system>.cpp), a fake in the tests. sample() is
// quick: a few questions to the local display server, or cached answers of slower services.
class ActivitySource {
  public:
    virtual ~ActivitySource() = default;
    virtual ActivitySample sample() = 0;
};

// The desktop's own sources: X11 on Linux (nothing on Wayland), the Windows session's.
std::unique_ptr<ActivitySource> createSystemActivitySource();
