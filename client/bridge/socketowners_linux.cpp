/*
 * Answers both questions by reading the tables under /proc afresh at each call and comparing the
 * uid found there with this process's real uid, so no state is shared between calls.
 */
#include <unistd.h>

#include "bridge/procnettcp.h"
#include "bridge/socketowners.h"

namespace {

class ProcNetTcpOwners final : public SocketOwners {
  public:
    SocketOwner connectionPeer(Ipv4Endpoint local, Ipv4Endpoint peer) const override {
        return procnettcp::connectionPeer(procnettcp::readTables("/proc"), local, peer, ::getuid());
    }
    SocketOwner listener(std::uint16_t port) const override {
        return procnettcp::listener(procnettcp::readTables("/proc"), port, ::getuid());
    }
};

}  // namespace

std::unique_ptr<SocketOwners> createSystemSocketOwners() {
    return std::make_unique<ProcNetTcpOwners>();
}
