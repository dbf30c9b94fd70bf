#pragma once

#include <QString>

#include <functional>

#include "bridge/socketowners.h"

class Dialogs;

namespace alreadyrunning {

// What the box says: where to find the running client, in the tray or, on a desktop without
// one, among the open windows.
QString text(bool trayAvailable);

// Tells the user that another client already runs (it holds the plugin bridge's port). The box
// stands alone, before any window; `closed` runs once the user has closed it, and the caller then
// ends without showing a window.
void show(Dialogs& dialogs, std::function<void()> closed);

// The same when the port's holder belongs to another user of the machine: only one user at a
// time can run the client, and this one cannot take over. Logs it.
void showHeldByAnotherUser(Dialogs& dialogs, const SocketOwner& holder,
                           std::function<void()> closed);

// What the box says then.
QString heldByAnotherUserText();

}  // namespace alreadyrunning
