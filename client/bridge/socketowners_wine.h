#pragma once

#include <memory>

#include "bridge/socketowners.h"

// Under wine the Windows TCP table names no owning process (every row says process 0), but
// the sockets are the host's: Linux's table, read through wine's Unix namespace, names their
// Unix users, and the wine session's own user is the one running it.
bool runningUnderWine();
std::unique_ptr<SocketOwners> createWineSocketOwners();
