#pragma once

#include <vector>

#include "bridge/socketowners.h"

namespace bridgetest {

// Socket owners as the test says, keeping the connections it was asked about.
class FixedOwners final : public SocketOwners {
  public:
    explicit FixedOwners(SocketOwner owner) : m_owner(std::move(owner)) {}

    SocketOwner connectionPeer(Ipv4Endpoint local, Ipv4Endpoint peer) const override {
        asked.push_back({local, peer});
        return m_owner;
    }
    SocketOwner listener(std::uint16_t) const override { return m_owner; }

    struct Connection {
        Ipv4Endpoint local;
        Ipv4Endpoint peer;
    };
    mutable std::vector<Connection> asked;

  private:
    SocketOwner m_owner;
};

}  // namespace bridgetest
