#pragma once

#include <QString>

#include "bridge/socketowners.h"

class QWidget;

namespace alreadyrunning {

// Tells the user that another client already runs (it holds the plugin bridge's port) and waits
// until the box is closed. The caller then ends without showing a window.
void show(QWidget* parent = nullptr);

// The same when the port's holder belongs to another user of the machine: only one user at a
// time can run the client, and this one cannot take over. Logs it and waits until the box is
// closed.
void showHeldByAnotherUser(const SocketOwner& holder, QWidget* parent = nullptr);

// What the box says then.
QString heldByAnotherUserText();

}  // namespace alreadyrunning
