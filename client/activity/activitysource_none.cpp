/*
 * Supplies a source whose samples keep the default NotAvailable status and add a fixed reason, so
 * callers still get an object to ask.
 */
#include "activity/activitysource.h"

namespace {

class NoActivitySource final : public ActivitySource {
  public:
    ActivitySample sample() override {
        ActivitySample sample;
        sample.reason = QStringLiteral("not on this system");
        return sample;
    }
};

}  // namespace

std::unique_ptr<ActivitySource> createSystemActivitySource() {
    return std::make_unique<NoActivitySource>();
}
