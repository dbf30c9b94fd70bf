#pragma once

#include <QString>

// The test peers written in JavaScript (the demo farm, the tus server) run on the host with its
// own Node.js, also when the tests are Windows programs under wine.
namespace hostpeer {

// The host's Node.js, found when the build was configured; empty without one.
QString nodeExecutable();

// A path of this program as the host's programs name it: the same on Linux; under wine, the
// Unix path of a Windows one.
QString hostPath(const QString& path);

}  // namespace hostpeer
