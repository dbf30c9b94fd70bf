#pragma once

#include <QString>

// What the dashboard and its panels do differently per operating system. The build's system is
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

// The update-information document, relative to the web site's base address.
QString updatePath(Platform platform);
// The updater that ships beside the client.
QString updaterResource(Platform platform);
// A Yes to the update question starts the updater (Windows); elsewhere the download page opens.
bool updatesThroughUpdater(Platform platform);
// Whether an updater ships beside the client at all. Without one (Linux), the update panel's
// UPDATE opens the download page as well.
bool shipsUpdater(Platform platform);
// The spacer tab fills the main window's width less this many pixels.
int spacerTabOffset(Platform platform);
// Minimum width of the dashboard's tabs, in ex.
int tabMinWidthEx(Platform platform);

}  // namespace dashboardplatform
