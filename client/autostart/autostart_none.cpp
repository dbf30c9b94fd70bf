/*
 * Supplies an Autostart that always reads as off and refuses every change, switching off included,
 * with a short error text.
 */
#include "autostart/autostart.h"

namespace {

class NoAutostart final : public Autostart {
  public:
    bool isEnabled() const override { return false; }
    bool setEnabled(bool, QString* error) override {
        if (error)
            *error = QStringLiteral("not on this system");
        return false;
    }
};

}  // namespace

std::unique_ptr<Autostart> createSystemAutostart(const QString&) {
    return std::make_unique<NoAutostart>();
}
