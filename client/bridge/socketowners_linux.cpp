#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bridge/procnettcp.h"
#include "bridge/socketowners.h"

namespace {

// Read at every question: the table changes with every connection.
class ProcNetTcpOwners final : public SocketOwners {
  public:
    SocketOwner connectionPeer(Ipv4Endpoint local, Ipv4Endpoint peer) const override {
        return procnettcp::connectionPeer(entries(), local, peer, ::getuid());
    }
    SocketOwner listener(std::uint16_t port) const override {
        return procnettcp::listener(entries(), port, ::getuid());
    }

  private:
    // Both tables: an IPv6 socket reaches the IPv4 loopback through its mapped address. A table
    // that cannot be read adds nothing, so its sockets have no known owner.
    static std::vector<procnettcp::Entry> entries() {
        std::vector<procnettcp::Entry> all;
        const std::pair<const char*, procnettcp::Family> tables[] = {
            {"/proc/net/tcp", procnettcp::Family::Ipv4},
            {"/proc/net/tcp6", procnettcp::Family::Ipv6}};
        for (const auto& [path, family] : tables) {
            std::ifstream file(path);
            std::ostringstream text;
            text << file.rdbuf();
            const std::vector<procnettcp::Entry> some = procnettcp::parse(text.str(), family);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }
};

}  // namespace

std::unique_ptr<SocketOwners> createSystemSocketOwners() {
    return std::make_unique<ProcNetTcpOwners>();
}
