#pragma once

class Desktop;
class Dialogs;

// What the windows reach of the desktop: the browser and the file manager, and the message
// boxes and folder chooser. One set per run, made by the windowed run; tests hand in stand-ins.
struct DesktopHandlers {
    Desktop& desktop;
    Dialogs& dialogs;
};
