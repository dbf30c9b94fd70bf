#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One end of a TCP connection over IPv4: the address in host byte order and the port.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
};

// Whose process holds a local TCP socket, as far as the system tells.
struct SocketOwner {
    enum class Kind { ThisUser, OtherUser, Unknown };
    Kind kind = Kind::Unknown;
    // For the log: the owner ("uid 1001", a SID) or why it is not known.
    std::string detail;
};

// The owners of the machine's local TCP sockets. The plugin bridge serves only the processes of
// its own user: any other user of the machine could otherwise act with this user's account. A
// client that finds the bridge's port taken tells whose it is.
class SocketOwners {
  public:
    virtual ~SocketOwners() = default;
    // The owner of the far end of a loopback connection that this process accepted on `local`
    // from `peer`.
    virtual SocketOwner connectionPeer(Ipv4Endpoint local, Ipv4Endpoint peer) const = 0;
    // The owner of the socket that listens on the IPv4 loopback's `port` (on that address or on
    // one that covers it).
    virtual SocketOwner listener(std::uint16_t port) const = 0;
};

// The system's: the kernel's socket table on Linux; on Windows the TCP table's owning processes
// and their users. Where the system offers neither, every owner is unknown.
std::unique_ptr<SocketOwners> createSystemSocketOwners();
