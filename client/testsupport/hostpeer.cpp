/*
 * Supplies the Node.js path that the build passes in as a macro.
 */
#include "hostpeer.h"

namespace hostpeer {

QString nodeExecutable() {
    return QStringLiteral(TARVO_NODE_EXE);
}

}  // namespace hostpeer
