/*
 * Fixes current() to Windows at compile time, without a runtime check.
 */
#include "ui/dashboardplatform.h"

Platform dashboardplatform::current() {
    return Platform::Windows;
}
