// clang-format off
#include <windows.h>
// clang-format on

#include <fstream>
#include <optional>
#include <sstream>

#include "bridge/procnettcp.h"
#include "bridge/socketowners_wine.h"

namespace {

// The host's /proc, as wine names it whatever its drive letters.
constexpr const char* kProcRoot = R"(\\?\unix\proc)";

// The Unix user of this wine session. The file is opened for wine by its server, which runs
// as the same user as every process of the session.
std::optional<std::uint32_t> sessionUid() {
    std::ifstream file(std::string(kProcRoot) + "/self/status");
    std::ostringstream text;
    text << file.rdbuf();
    return procnettcp::uidInStatus(text.str());
}

class HostTableOwners final : public SocketOwners {
  public:
    SocketOwner connectionPeer(Ipv4Endpoint local, Ipv4Endpoint peer) const override {
        const std::optional<std::uint32_t> self = sessionUid();
        if (!self)
            return {SocketOwner::Kind::Unknown, "the wine session's user cannot be read"};
        return procnettcp::connectionPeer(procnettcp::readTables(kProcRoot), local, peer, *self);
    }
    SocketOwner listener(std::uint16_t port) const override {
        const std::optional<std::uint32_t> self = sessionUid();
        if (!self)
            return {SocketOwner::Kind::Unknown, "the wine session's user cannot be read"};
        return procnettcp::listener(procnettcp::readTables(kProcRoot), port, *self);
    }
};

}  // namespace

bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::unique_ptr<SocketOwners> createWineSocketOwners() {
    return std::make_unique<HostTableOwners>();
}
