/*
 * Turns the text of the kernel's TCP tables into entries and searches them for the uid that holds
 * a given socket. Text flows from readTables through parse, parseLine and endpoint, which bring
 * addresses of both families into one 16-byte form; connectionPeer and listener then compare
 * entries with addresses built by mapped, so the two sides must agree byte for byte. Nothing is
 * kept between calls, and a question without a clear answer yields Unknown with a reason for the
 * log.
 */
#include "bridge/procnettcp.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace procnettcp {

namespace {

// The kernel's TCP states in which a connected socket still belongs to a process. A socket in
// TIME_WAIT (or one left by a process that has closed it) shows uid 0 and inode 0: its owner
// is gone, and root would be named in its place.
bool connectedState(int state) {
    switch (state) {
        case 0x01:  // ESTABLISHED
        case 0x04:  // FIN_WAIT1
        case 0x05:  // FIN_WAIT2
        case 0x08:  // CLOSE_WAIT
        case 0x09:  // LAST_ACK
        case 0x0B:  // CLOSING
            return true;
        default:
            return false;
    }
}

constexpr int kListen = 0x0A;

// Accepts the text only if it is a number from its first to its last character: an empty text,
// trailing characters or a value too large for Number gives none. "1B59" in base 16 gives 7001,
// while "1B59x" gives none.
template <typename Number>
std::optional<Number> number(std::string_view text, int base) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// "0100007F:1B59": the address as the kernel prints it (32-bit words of the address in network
// byte order, each printed as this machine's integer) and the port in hexadecimal.
bool endpoint(std::string_view text, Family family, Address& address, std::uint16_t& port) {
    const std::size_t colon = text.find(':');
    const std::size_t digits = family == Family::Ipv4 ? 8 : 32;
    // A missing colon gives npos and fails here too, so the substr calls below stay within the
    // text.
    if (colon != digits)
        return false;
    std::uint8_t bytes[16] = {};
    for (std::size_t word = 0; word < digits / 8; ++word) {
        const auto value = number<std::uint32_t>(text.substr(word * 8, 8), 16);
        if (!value)
            return false;
        // Copying the integer's memory undoes the kernel's printing on either byte order. On a
        // little-endian machine "0100007F" is read as 0x0100007F, whose bytes in memory are 7F 00
        // 00 01, that is 127.0.0.1.
        std::memcpy(bytes + word * 4, &*value, 4);
    }
    if (family == Family::Ipv4) {
        address = Address{};
        // The same ::ffff: prefix that mapped writes; without it no IPv4 entry would equal an
        // address asked for.
        address[10] = address[11] = 0xff;
        std::memcpy(address.data() + 12, bytes, 4);
    } else {
        std::memcpy(address.data(), bytes, 16);
    }
    const auto parsedPort = number<std::uint16_t>(text.substr(colon + 1), 16);
    if (!parsedPort)
        return false;
    port = *parsedPort;
    return true;
}

// Splits at runs of blanks, so the padding columns of the table give no empty items. The views
// point into the line and are valid only as long as its text.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

std::optional<Entry> parseLine(std::string_view line, Family family) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    const std::vector<std::string_view> items = fields(line);
    // The heading starts with "sl", which has no colon, and is dropped here. The count guards the
    // indexes up to items[9] below.
    if (items.size() < 10 || items[0].empty() || items[0].back() != ':')
        return std::nullopt;
    Entry entry;
    const auto state = number<int>(items[3], 16);
    const auto uid = number<std::uint32_t>(items[7], 10);
    const auto inode = number<std::uint64_t>(items[9], 10);
    if (!endpoint(items[1], family, entry.localAddress, entry.localPort) ||
        !endpoint(items[2], family, entry.remoteAddress, entry.remotePort) || !state || !uid ||
        !inode)
        return std::nullopt;
    entry.state = *state;
    entry.uid = *uid;
    entry.inode = *inode;
    return entry;
}

std::string text(Ipv4Endpoint endpoint) {
    const std::uint32_t a = endpoint.address;
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xff) + '.' +
           std::to_string((a >> 8) & 0xff) + '.' + std::to_string(a & 0xff) + ':' +
           std::to_string(endpoint.port);
}

SocketOwner ownerOf(std::uint32_t uid, std::uint32_t self) {
    return {uid == self ? SocketOwner::Kind::ThisUser : SocketOwner::Kind::OtherUser,
            "uid " + std::to_string(uid)};
}

}  // namespace

// Shifts out the highest byte first, so the result does not depend on the machine's byte order:
// 0x7F000001 fills the last four bytes with 7F 00 00 01.
Address mapped(std::uint32_t ipv4HostOrder) {
    Address address{};
    address[10] = address[11] = 0xff;
    address[12] = static_cast<std::uint8_t>(ipv4HostOrder >> 24);
    address[13] = static_cast<std::uint8_t>(ipv4HostOrder >> 16);
    address[14] = static_cast<std::uint8_t>(ipv4HostOrder >> 8);
    address[15] = static_cast<std::uint8_t>(ipv4HostOrder);
    return address;
}

std::vector<Entry> parse(std::string_view table, Family family) {
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at < table.size()) {
        // npos is the largest size_t, so a last line without a newline ends at the table's end.
        const std::size_t end = std::min(table.find('\n', at), table.size());
        if (const std::optional<Entry> entry = parseLine(table.substr(at, end - at), family))
            entries.push_back(*entry);
        at = end + 1;
    }
    return entries;
}

std::vector<Entry> readTables(const std::string& procRoot) {
    std::vector<Entry> all;
    const std::pair<const char*, Family> tables[] = {{"/net/tcp", Family::Ipv4},
                                                     {"/net/tcp6", Family::Ipv6}};
    for (const auto& [name, family] : tables) {
        std::ifstream file(procRoot + name);
        std::ostringstream text;
        // A file that did not open adds no characters, so parse gets an empty text and returns no
        // entries. The stream is new for each table, so a failure with the first does not affect
        // the second.
        text << file.rdbuf();
        const std::vector<Entry> some = parse(text.str(), family);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

std::optional<std::uint32_t> uidInStatus(std::string_view status) {
    constexpr std::string_view kUid = "Uid:";
    for (std::string_view rest = status; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.substr(0, kUid.size()) != kUid)
            continue;
        const std::vector<std::string_view> ids = fields(line.substr(kUid.size()));
        // The first "Uid:" line decides: if its first item is missing or not a number the answer
        // is none, and later lines are not tried.
        return ids.empty() ? std::nullopt : number<std::uint32_t>(ids.front(), 10);
    }
    return std::nullopt;
}

SocketOwner connectionPeer(const std::vector<Entry>& entries, Ipv4Endpoint local, Ipv4Endpoint peer,
                           std::uint32_t self) {
    const Address localAddress = mapped(local.address);
    const Address peerAddress = mapped(peer.address);
    std::optional<std::uint32_t> owner;
    for (const Entry& entry : entries) {
        // The peer's own socket: its local end is the peer, its remote end is this server.
        if (entry.localAddress != peerAddress || entry.localPort != peer.port ||
            entry.remoteAddress != localAddress || entry.remotePort != local.port ||
            !connectedState(entry.state) || entry.inode == 0)
            continue;
        // Several matching entries are accepted as long as their uids agree; two different uids
        // make the answer Unknown instead of letting the table's order choose.
        if (owner && *owner != entry.uid)
            return {SocketOwner::Kind::Unknown, "several owners of " + text(peer)};
        owner = entry.uid;
    }
    if (!owner)
        return {SocketOwner::Kind::Unknown,
                "no socket of " + text(peer) + " connected to " + text(local) + " has an owner"};
    return ownerOf(*owner, self);
}

SocketOwner listener(const std::vector<Entry>& entries, std::uint16_t port, std::uint32_t self) {
    // The addresses whose listening socket takes 127.0.0.1's port: itself and the "any"
    // addresses of both families (an IPv6 one also takes IPv4 unless it is IPv6-only).
    const Address loopback = mapped(0x7f000001);
    const Address anyIpv4 = mapped(0);
    const Address anyIpv6{};
    std::optional<std::uint32_t> other;
    for (const Entry& entry : entries) {
        if (entry.state != kListen || entry.localPort != port || entry.inode == 0)
            continue;
        if (entry.localAddress != loopback && entry.localAddress != anyIpv4 &&
            entry.localAddress != anyIpv6)
            continue;
        // An entry of this user ends the search at once, whatever other users' entries came before
        // it. Otherwise the last matching entry of another user is reported: with self 1000, uids
        // 1001 then 1000 give ThisUser, 1001 then 1002 give uid 1002.
        if (entry.uid == self)
            return ownerOf(self, self);
        other = entry.uid;
    }
    if (!other)
        return {SocketOwner::Kind::Unknown,
                "no socket listens on port " + std::to_string(port) + " of 127.0.0.1"};
    return ownerOf(*other, self);
}

}  // namespace procnettcp
