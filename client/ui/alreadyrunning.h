#pragma once

class QWidget;

namespace alreadyrunning {

// Tells the user that another client already runs (it holds the plugin bridge's port) and waits
// until the box is closed. The caller then ends without showing a window.
void show(QWidget* parent = nullptr);

}  // namespace alreadyrunning
