#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/socketowners.h"

// Linux's table of TCP sockets (/proc/net/tcp and /proc/net/tcp6), as far as the bridge needs
// it: who owns the socket at each end of a loopback connection and who listens on a port.
namespace procnettcp {

// IPv6, or IPv4 mapped into IPv6 (::ffff:a.b.c.d), so that both tables compare alike.
using Address = std::array<std::uint8_t, 16>;

enum class Family { Ipv4, Ipv6 };

// One line of a table.
struct Entry {
    Address localAddress{};
    std::uint16_t localPort = 0;
    Address remoteAddress{};
    std::uint16_t remotePort = 0;
    int state = 0;  // the kernel's TCP state number
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;  // 0: no process holds the socket any more
};

Address mapped(std::uint32_t ipv4HostOrder);

// The table's lines that can be read; the heading and anything malformed are left out.
std::vector<Entry> parse(std::string_view table, Family family);

// Both tables of the proc file system at `procRoot` ("/proc"): an IPv6 socket reaches the IPv4
// loopback through its mapped address. A table that cannot be read adds nothing, so its sockets
// have no known owner. Read at every question: the tables change with every connection.
std::vector<Entry> readTables(const std::string& procRoot);

// The real uid on the "Uid:" line of a process's status file; none when there is no such line.
std::optional<std::uint32_t> uidInStatus(std::string_view status);

// The owner of the socket at `peer` connected to `local`, among the entries of both tables.
SocketOwner connectionPeer(const std::vector<Entry>& entries, Ipv4Endpoint local, Ipv4Endpoint peer,
                           std::uint32_t self);
// The owner of the socket listening on the IPv4 loopback's port, among the entries.
SocketOwner listener(const std::vector<Entry>& entries, std::uint16_t port, std::uint32_t self);

}  // namespace procnettcp
