#include "sentry.h"

// Placeholder: the crash-report client is not initialised yet, so nothing is sent.
namespace sentry {
void addBreadcrumb(const QString&, const QString&, const QString&) {}
void captureException(const std::exception&) {}
}  // namespace sentry
