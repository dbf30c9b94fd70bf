/*
 * Hands the path back unchanged, as tests and peers share one file system.
 */
#include "hostpeer.h"

namespace hostpeer {

QString hostPath(const QString& path) {
    return path;
}

}  // namespace hostpeer
