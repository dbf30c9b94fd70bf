#pragma once

#include "ui/desktophandlers.h"

class AppContext;
class ClientServices;
class CommandLine;

// TARVOSync with its windows: the main window over the run's services, shown at once (or with
// --minimized left in the tray), and the tray, until the tray menu's "Quit", a termination request
// of the system or an update start ends the event loop.
class WindowedRun final {
  public:
    // handlers: the desktop's, one set per run.
    // minimized: the window stays in the tray (the start at log-in); without a tray, minimised.
    WindowedRun(AppContext& context, ClientServices& services, const DesktopHandlers& handlers,
                bool minimized = false);
    WindowedRun(const WindowedRun&) = delete;
    WindowedRun& operator=(const WindowedRun&) = delete;

    // Builds and shows the main window and runs the event loop; the exit code once the run is
    // over.
    int exec();

  private:
    AppContext& m_context;
    ClientServices& m_services;
    DesktopHandlers m_handlers;
    bool m_minimized;
};

// The whole windowed program after the log is open: application context, services (or the
// box saying that another client runs), then the run. The exit code.
int runWindowed(int& argc, char** argv, const CommandLine& command);
