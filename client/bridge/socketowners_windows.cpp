// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/socketowners.h"
#include "bridge/socketowners_wine.h"

namespace {

// The TCP table stores ports in network byte order in the low 16 bits.
std::uint16_t tablePort(DWORD port) {
    return ntohs(static_cast<u_short>(port));
}

// The states in which a connected socket still belongs to its process (one in TIME_WAIT has
// none).
bool connectedState(DWORD state) {
    switch (state) {
        case MIB_TCP_STATE_ESTAB:
        case MIB_TCP_STATE_FIN_WAIT1:
        case MIB_TCP_STATE_FIN_WAIT2:
        case MIB_TCP_STATE_CLOSE_WAIT:
        case MIB_TCP_STATE_CLOSING:
        case MIB_TCP_STATE_LAST_ACK:
            return true;
        default:
            return false;
    }
}

// The IPv4 TCP table with each socket's owning process.
std::optional<std::vector<MIB_TCPROW_OWNER_PID>> tcpTable() {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Room for the connections made between the calls: on a busy machine the table grows
        // faster than a second call can follow.
        size += size / 4 + 64 * sizeof(MIB_TCPROW_OWNER_PID);
        std::vector<unsigned char> buffer(size);
        const DWORD result =
            GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
        if (result == ERROR_INSUFFICIENT_BUFFER)
            continue;  // size now holds what the table needs
        if (result != NO_ERROR)
            return std::nullopt;
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        return std::vector<MIB_TCPROW_OWNER_PID>(table->table, table->table + table->dwNumEntries);
    }
    return std::nullopt;
}

// The user SID of a process's token, as bytes; empty when it cannot be read (another user's
// process may not be opened at all).
std::vector<unsigned char> processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!read)
        return {};
    return buffer;
}

std::vector<unsigned char> ownProcessUser() {
    return processUser(GetCurrentProcess());
}

PSID sidOf(std::vector<unsigned char>& tokenUser) {
    return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

SocketOwner ownerOfProcess(DWORD pid) {
    const std::string name = "process " + std::to_string(pid);
    std::vector<unsigned char> self = ownProcessUser();
    if (self.empty())
        return {SocketOwner::Kind::Unknown, "this process's user cannot be read"};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {SocketOwner::Kind::Unknown, name + " cannot be opened"};
    std::vector<unsigned char> user = processUser(process);
    CloseHandle(process);
    if (user.empty())
        return {SocketOwner::Kind::Unknown, "the user of " + name + " cannot be read"};
    if (EqualSid(sidOf(user), sidOf(self)))
        return {SocketOwner::Kind::ThisUser, name};
    return {SocketOwner::Kind::OtherUser, name + " of another user"};
}

class TcpTableOwners final : public SocketOwners {
  public:
    SocketOwner connectionPeer(Ipv4Endpoint local, Ipv4Endpoint peer) const override {
        const auto table = tcpTable();
        if (!table)
            return {SocketOwner::Kind::Unknown, "the TCP table cannot be read"};
        for (const MIB_TCPROW_OWNER_PID& row : *table) {
            // The peer's own socket: its local end is the peer, its remote end is this server.
            if (ntohl(row.dwLocalAddr) == peer.address && tablePort(row.dwLocalPort) == peer.port &&
                ntohl(row.dwRemoteAddr) == local.address &&
                tablePort(row.dwRemotePort) == local.port && connectedState(row.dwState))
                return ownerOfProcess(row.dwOwningPid);
        }
        return {SocketOwner::Kind::Unknown,
                "no socket of port " + std::to_string(peer.port) + " connected to the bridge"};
    }

    SocketOwner listener(std::uint16_t port) const override {
        const auto table = tcpTable();
        if (!table)
            return {SocketOwner::Kind::Unknown, "the TCP table cannot be read"};
        for (const MIB_TCPROW_OWNER_PID& row : *table) {
            const std::uint32_t address = ntohl(row.dwLocalAddr);
            if (row.dwState == MIB_TCP_STATE_LISTEN && tablePort(row.dwLocalPort) == port &&
                (address == INADDR_LOOPBACK || address == INADDR_ANY))
                return ownerOfProcess(row.dwOwningPid);
        }
        return {SocketOwner::Kind::Unknown,
                "no socket listens on port " + std::to_string(port) + " of 127.0.0.1"};
    }
};

}  // namespace

std::unique_ptr<SocketOwners> createSystemSocketOwners() {
    if (runningUnderWine())
        return createWineSocketOwners();
    return std::make_unique<TcpTableOwners>();
}
