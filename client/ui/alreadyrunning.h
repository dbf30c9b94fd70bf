#pragma once

#include <QString>

class QWidget;

namespace alreadyrunning {

// What the box says: where to find the running client, in the tray or, on a desktop without
// one, among the open windows.
QString text(bool trayAvailable);

// Tells the user that another client already runs (it holds the plugin bridge's port) and waits
// until the box is closed. The caller then ends without showing a window.
void show(QWidget* parent = nullptr);

}  // namespace alreadyrunning
