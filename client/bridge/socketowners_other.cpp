#include "bridge/socketowners.h"

namespace {

// No way to learn a socket's owner here yet: the bridge refuses every connection rather than
// serve another user's.
class UnknownOwners final : public SocketOwners {
  public:
    SocketOwner connectionPeer(Ipv4Endpoint, Ipv4Endpoint) const override {
        return {SocketOwner::Kind::Unknown, "socket owners are not known on this system"};
    }
    SocketOwner listener(std::uint16_t) const override {
        return {SocketOwner::Kind::Unknown, "socket owners are not known on this system"};
    }
};

}  // namespace

std::unique_ptr<SocketOwners> createSystemSocketOwners() {
    return std::make_unique<UnknownOwners>();
}
