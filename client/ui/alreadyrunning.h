#pragma once

#include <QString>

#include <functional>

class Dialogs;

namespace alreadyrunning {

// What the box says: where to find the running client, in the tray or, on a desktop without
// one, among the open windows.
QString text(bool trayAvailable);

// Tells the user that another client already runs (it holds the plugin bridge's port). The box
// stands alone, before any window; `closed` runs once the user has closed it, and the caller then
// ends without showing a window.
void show(Dialogs& dialogs, std::function<void()> closed);

}  // namespace alreadyrunning
