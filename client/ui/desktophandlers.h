#pragma once

class Desktop;
class Dialogs;
class ProcessLauncher;

// What the windows reach of the desktop: the browser and the file manager, the starter of
// programs that outlive the client, and the message boxes and folder chooser. One set per run,
// made by main; tests hand in stand-ins.
struct DesktopHandlers {
    Desktop& desktop;
    ProcessLauncher& launcher;
    Dialogs& dialogs;
};
