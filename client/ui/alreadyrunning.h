#pragma once

#include <functional>

class Dialogs;

namespace alreadyrunning {

// Tells the user that another client already runs (it holds the plugin bridge's port). The box
// stands alone, before any window; `closed` runs once the user has closed it, and the caller then
// ends without showing a window.
void show(Dialogs& dialogs, std::function<void()> closed);

}  // namespace alreadyrunning
