// Systems without a stack walker here (macOS): a capture is empty, and reports say so.
#include "base/stacktrace.h"

StackTrace StackTrace::capture(int skip) {
    Q_UNUSED(skip)
    return {};
}
