#pragma once

#include "ui/paneldialogs.h"

class Desktop;
class ProcessLauncher;

// What the windows reach of the desktop: the browser and the file manager, the starter of
// programs that outlive the client, and the settings panels' dialogs. One set per run, made by
// main; tests hand in stand-ins.
struct DesktopHandlers {
    Desktop& desktop;
    ProcessLauncher& launcher;
    PanelDialogs dialogs;
};
