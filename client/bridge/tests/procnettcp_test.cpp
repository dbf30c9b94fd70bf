/*
 * Checks how the owner of a TCP socket is read from the text of Linux's /proc files, using literal
 * lines, so no real sockets or second user are needed. Text goes through parse into entries, and
 * connectionPeer or listener then picks the matching entry and compares its uid with the one
 * passed in. uidInStatus is tested apart from these, on the text of a process's status file. A
 * lookup that is not certain has to answer Unknown.
 */
#include "bridge/procnettcp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using procnettcp::Family;

// Lines as the kernel writes them (this machine's byte order: 127.0.0.1 is 0100007F). The
// bridge listens on 127.0.0.1:7009 (1B61); its peer is 127.0.0.1:54321 (D431).
const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
const std::string kBridge =
    "   0: 0100007F:1B61 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "4711 1 0000000000000000 100 0 0 10 0\n";
// The same connection as the peer's line but seen from the bridge, with 1B61 as the local port.
// The peer's line has the two ends swapped.
const std::string kBridgeSide =
    "   1: 0100007F:1B61 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "4712 1 0000000000000000 20 4 30 10 -1\n";

// State, uid and inode are what the cases vary. The states are the kernel's hexadecimal codes: 01
// established, 04 and 05 the two FIN_WAIT states, 06 TIME_WAIT, 0A listening.
std::string peerLine(const char* state, const char* uid, const char* inode = "5000") {
    return std::string("   2: 0100007F:D431 0100007F:1B61 ") + state +
           " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
           " 1 0000000000000000 20 4 30 10 -1\n";
}

std::string peerLine6(const char* address, const char* state, const char* uid) {
    return std::string("   0: ") + address + ":D431 0000000000000000FFFF00000100007F:1B61 " +
           state + " 00000000:00000000 00:00000000 00000000  " + uid +
           "        0 6000 1 0000000000000000 "
           "20 4 30 10 -1\n";
}

// Endpoints hold the address as a plain number, 0x7f000001, so parse has to undo the byte order of
// the text 0100007F before the two can match.
constexpr Ipv4Endpoint kLocal{0x7f000001u, 7009};
constexpr Ipv4Endpoint kPeer{0x7f000001u, 54321};

TEST(ProcNetTcp, ReadsALine) {
    // One entry from two lines: the heading must be skipped without becoming an entry.
    const auto entries = procnettcp::parse(kHeading + kBridgeSide, Family::Ipv4);
    ASSERT_EQ(entries.size(), 1u);
    // IPv4 addresses are stored in their IPv6-mapped form, which lets one comparison serve entries
    // from both tables.
    EXPECT_EQ(entries[0].localAddress, procnettcp::mapped(0x7f000001u));
    EXPECT_EQ(entries[0].localPort, 7009);
    EXPECT_EQ(entries[0].remoteAddress, procnettcp::mapped(0x7f000001u));
    EXPECT_EQ(entries[0].remotePort, 54321);
    EXPECT_EQ(entries[0].state, 1);
    EXPECT_EQ(entries[0].uid, 1000u);
    EXPECT_EQ(entries[0].inode, 4712u);
}

TEST(ProcNetTcp, FindsTheOwnerOfTheFarEnd) {
    struct Case {
        const char* name;
        std::string tcp;
        std::string tcp6;
        SocketOwner::Kind kind;
        std::string detail;
    };
    // Both of these lines carry uid 1000, the user's own. A lookup that matched the bridge's side
    // instead of the peer's would answer ThisUser, which the case without a peer line would
    // expose.
    const std::string base = kHeading + kBridge + kBridgeSide;
    // When two lines match with different uids, neither wins: 1000 and 65534 together give
    // Unknown, not the first one found.
    const std::vector<Case> cases = {
        {"this user", base + peerLine("01", "1000"), "", SocketOwner::Kind::ThisUser, "uid 1000"},
        {"another user", base + peerLine("01", "65534"), "", SocketOwner::Kind::OtherUser,
         "uid 65534"},
        {"shut down its sending side", base + peerLine("05", "1000"), "",
         SocketOwner::Kind::ThisUser, "uid 1000"},
        {"IPv6 socket on the mapped address", base,
         kHeading + peerLine6("0000000000000000FFFF00000100007F", "01", "65534"),
         SocketOwner::Kind::OtherUser, "uid 65534"},
        // What no process holds any more shows uid 0 (root) and inode 0: not an owner.
        {"TIME_WAIT", base + peerLine("06", "0", "0"), "", SocketOwner::Kind::Unknown, ""},
        {"closed by its process", base + peerLine("04", "0", "0"), "", SocketOwner::Kind::Unknown,
         ""},
        {"listening, not connected", base + peerLine("0A", "1000"), "", SocketOwner::Kind::Unknown,
         ""},
        {"no line of the peer (only the bridge's own side)", base, "", SocketOwner::Kind::Unknown,
         ""},
        {"another address", base,
         kHeading + peerLine6("0000000000000000FFFF00000200007F", "01", "1000"),
         SocketOwner::Kind::Unknown, ""},
        {"two owners", base + peerLine("01", "1000") + peerLine("01", "65534"), "",
         SocketOwner::Kind::Unknown, ""},
        {"malformed lines", base + "   3: 0100007F:D431 zz\n" + "garbage\n", "",
         SocketOwner::Kind::Unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = procnettcp::parse(c.tcp, Family::Ipv4);
        const auto six = procnettcp::parse(c.tcp6, Family::Ipv6);
        // A peer may appear in either table, so the entries of both are searched as one list.
        entries.insert(entries.end(), six.begin(), six.end());
        const SocketOwner owner = procnettcp::connectionPeer(entries, kLocal, kPeer, 1000);
        EXPECT_EQ(owner.kind, c.kind) << owner.detail;
        // The detail is compared only where a case gives one; for Unknown its wording is left
        // open.
        if (!c.detail.empty()) {
            EXPECT_EQ(owner.detail, c.detail);
        }
    }
}

TEST(ProcNetTcp, FindsTheOwnerOfTheListeningSocket) {
    const auto listening = [](const char* address, const char* uid, const char* state = "0A") {
        return std::string("   0: ") + address + ":1B61 00000000:0000 " + state +
               " 00000000:00000000 00:00000000 00000000  " + uid + "        0 4711 1\n";
    };
    struct Case {
        const char* name;
        std::string tcp;
        SocketOwner::Kind kind;
    };
    const std::vector<Case> cases = {
        {"this user on 127.0.0.1", listening("0100007F", "1000"), SocketOwner::Kind::ThisUser},
        {"another user on 127.0.0.1", listening("0100007F", "1001"), SocketOwner::Kind::OtherUser},
        {"another user on any address", listening("00000000", "1001"),
         SocketOwner::Kind::OtherUser},
        {"another address", listening("0200007F", "1001"), SocketOwner::Kind::Unknown},
        {"a connection, not a listener", listening("0100007F", "1001", "01"),
         SocketOwner::Kind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = procnettcp::parse(kHeading + c.tcp, Family::Ipv4);
        EXPECT_EQ(procnettcp::listener(entries, 7009, 1000).kind, c.kind);
    }
}

TEST(ProcNetTcp, TheRealUidOfAStatusFile) {
    struct Case {
        const char* name;
        std::string status;
        std::optional<std::uint32_t> uid;
    };
    // The real uid is the first of the four numbers, so 1000 0 0 0 gives 1000. The key has to be
    // exactly "Uid:" at the start of a line: neither a process name containing it nor "Uidx:"
    // counts.
    const std::vector<Case> cases = {
        {"real, effective, saved and file system uids", "Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n",
         1000u},
        {"the last line, without its line feed", "Name:\tx\nUid:\t0\t0\t0\t0", 0u},
        {"no uid line", "Name:\tx\nGid:\t1000\n", std::nullopt},
        {"a uid that is not a number", "Uid:\tabc\n", std::nullopt},
        {"an empty uid line", "Uid:\n", std::nullopt},
        {"a name that only starts like it", "Name:\tUid: 5\nUidx:\t7\n", std::nullopt},
        {"an empty file (the process is gone)", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals keeps uid 0, which is root, apart from "not found"; a plain number
        // with 0 as the fallback would confuse them.
        EXPECT_EQ(procnettcp::uidInStatus(c.status), c.uid);
    }
}

}  // namespace
