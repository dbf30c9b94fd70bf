#pragma once

#include <QString>

// What the dashboard's layout does differently per operating system (how a new version
// reaches each system is the update check's, updates/updateplatform.h). The build's system is
// chosen by CMake (one dashboardplatform_<system>.cpp); tests may pass another to check a
// branch this system does not take.
enum class Platform {
    Windows,
    MacOS,
    Linux,  // Linux and the other free desktops (X11, Wayland)
};

namespace dashboardplatform {

// The system this client was built for.
Platform current();

// The spacer tab fills the main window's width less this many pixels.
int spacerTabOffset(Platform platform);
// Minimum width of the dashboard's tabs, in ex.
int tabMinWidthEx(Platform platform);

}  // namespace dashboardplatform
