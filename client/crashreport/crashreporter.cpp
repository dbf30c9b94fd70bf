#include "crashreport/crashreporter.h"

#include "crashreport/sentry.h"
#include "crashreport/sentryclient.h"

namespace {

class ClientReporter final : public CrashReporter {
  public:
    void captureException(const std::exception_ptr& failure) override {
        if (sentry::isInitialized())
            sentry::captureException(describeException(failure), StackTrace::capture(1));
    }
    void addBreadcrumb(const QString& category, const QString& message) override {
        sentry::addBreadcrumb(category, message, QStringLiteral("info"));
    }
};

}  // namespace

CrashReporter& CrashReporter::client() {
    static ClientReporter reporter;
    return reporter;
}
