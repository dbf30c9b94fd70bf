// The shipped executable and the local folder as users have it: names with accents and
// blanks, paths past 260 characters, the system's own separator in the local folder, names
// from the server that a path could be made of, a run killed halfway, the proxy of the
// environment and (on Windows) of the Internet settings. Built for Linux and for Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/stub_farm.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kExe = TARVO_GRABER_EXE;

fs::path u8(const std::string& s) {
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The test's own view of a path: on Windows in the "\\?\" form, without which the C runtime
// under std::filesystem stops at 260 characters.
fs::path whole(const fs::path& p) {
#ifdef _WIN32
    fs::path full = fs::absolute(p);
    return L"\\\\?\\" + full.make_preferred().wstring();
#else
    return p;
#endif
}

struct Entry {
    fs::path name;
    bool folder;
};

// The entries of a folder, asked of the system itself: on Windows, the C runtime behind
// std::filesystem opens no folder and reads no status past 260 characters, "\\?\" or not.
std::vector<Entry> entries(const fs::path& dir) {
    std::vector<Entry> out;
#ifdef _WIN32
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((dir.native() + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot list " + text(dir));
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            out.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &found));
    FindClose(h);
#else
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back({e.path().filename(), fs::is_directory(e.symlink_status())});
#endif
    return out;
}

void collect(const fs::path& dir, const std::string& rel, std::set<std::string>& out) {
    for (const Entry& e : entries(dir)) {
        const std::string name = rel + text(e.name);
        if (e.folder) {
            collect(dir / e.name, name + "/", out);
        } else {
            out.insert(name);
        }
    }
}

// Names (relative, "/"-separated) of everything but folders below root.
std::set<std::string> filesBelow(const fs::path& root) {
    std::set<std::string> out;
    collect(whole(root), "", out);
    return out;
}

class LocalNames : public testing::Test {
  protected:
    RunResult graber(std::vector<std::string> args,
                     std::map<std::string, std::optional<std::string>> env = {}) {
        args.insert(args.begin(), kExe);
        for (const char* name : {"TARVOSYNC_AUTHORIZATION", "HTTP_PROXY", "http_proxy",
                                 "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
            env.emplace(name, std::nullopt);
        return RunToEnd({args, env, ""}, 120s);
    }

    TempDir tmp;
    StubFarm farm;
    // The local folder as the system writes it: backslashes on Windows.
    fs::path localPath = (tmp.path() / "out").make_preferred();
    std::string local = text(localPath);
};

TEST_F(LocalNames, AccentsBlanksAndLongPathsAreMirrored) {
    const std::string longName(120, 'a');
    const std::vector<std::string> names = {
        "caf\xc3\xa9 take 2/frame 0001.png",
        "\xc3\xa9t\xc3\xa9/a b;c (1).exr",
        "deep/" + longName + "/" + std::string(120, 'b') + "/frame 0002.png",
    };
    for (std::size_t i = 0; i < names.size(); ++i)
        farm.AddFile("render", names[i], Bytes(1000 + i, static_cast<unsigned>(i)));
    ASSERT_GT(local.size() + names[2].size(), 260u);

    const RunResult r = graber({"-download-url=" + farm.DownloadURL(), local, "render"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(ReadFile(whole(localPath / u8(names[i]))),
                  Bytes(1000 + i, static_cast<unsigned>(i)))
            << names[i];
    }
    EXPECT_EQ(filesBelow(localPath), std::set<std::string>(names.begin(), names.end()));

    // Compared, hashed and found equal through the same paths.
    const RunResult again = graber({"-download-url=" + farm.DownloadURL(), local, "render"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("local folder is up to date"), std::string::npos) << again.err;
}

// A name the listing gives must stay one name in the local folder: a backslash or a colon
// would make a path (or an alternate data stream) on Windows, so such names are never written,
// on any system.
TEST_F(LocalNames, ServerNamesWithBackslashOrColonAreRefused) {
    farm.AddFile("render", "ok.png", "fine");
    farm.AddFile("render", "..\\escaped.png", "bad");
    farm.AddFile("render", "sub\\frame.png", "bad");
    farm.AddFile("render", "C:frame.png", "bad");
    farm.AddFile("render", "ok.png:stream", "bad");

    const RunResult r = graber({"-download-url=" + farm.DownloadURL(), local, "render"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesBelow(localPath), std::set<std::string>{"ok.png"});
    EXPECT_EQ(ReadFile(localPath / "ok.png"), "fine");
    EXPECT_EQ(filesBelow(tmp.path()), std::set<std::string>{"out/ok.png"});
    for (const std::string& request : farm.Requests())
        EXPECT_EQ(request.find("frame"), std::string::npos) << request;
}

// Killed in the middle of a file, the next run keeps what arrived and fetches the rest.
TEST_F(LocalNames, AKilledRunIsResumedByTheNext) {
    const std::string content = Bytes(4 << 20, 7);
    farm.AddFile("render", "take 1/big.exr", content);
    farm.HoldBodies(1 << 20);
    const fs::path file = localPath / "take 1" / "big.exr";
    {
        Subprocess run({{kExe, "-download-url=" + farm.DownloadURL(), local, "render"}, {}, ""});
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            std::error_code ec;
            if (fs::file_size(file, ec) >= (1u << 20) && !ec)
                break;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << run.Stderr();
            ASSERT_FALSE(run.TryWait()) << run.Stderr();
            std::this_thread::sleep_for(20ms);
        }
        run.Kill(9);
        EXPECT_EQ(run.Wait(), 128 + 9);
    }
    farm.Release();
    ASSERT_EQ(fs::file_size(file), 1u << 20);
    const std::size_t before = farm.Requests().size();

    const RunResult r = graber({"-download-url=" + farm.DownloadURL(), local, "render"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(file) == content);
    const std::vector<std::string> requests = farm.Requests();
    const std::vector<std::string> second(requests.begin() + static_cast<long>(before),
                                          requests.end());
    // The partial file is probed before the rest is asked for, from where it stopped.
    EXPECT_EQ(second, (std::vector<std::string>{"GET /go/hash/render.json",
                                                "HEAD /dl/render/take 1/big.exr",
                                                "GET /dl/render/take 1/big.exr"}));
    const std::vector<std::string> ranges = farm.Ranges();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(before), ranges.end()),
              (std::vector<std::string>{"", "", "bytes=" + std::to_string(1 << 20) + "-"}));
}

// The farm below answers as an HTTP proxy would for a host that does not exist.
TEST_F(LocalNames, TheEnvironmentsProxyIsUsed) {
    farm.AddFile("render", "f.png", "via proxy");
    const std::string proxy = farm.DownloadURL().substr(0, farm.DownloadURL().find("/dl/"));
    const RunResult r = graber({"-download-url=http://farm.invalid/dl/:folder", local, "render"},
                               {{"HTTP_PROXY", proxy}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(localPath / "f.png"), "via proxy");
    EXPECT_EQ(farm.Requests().front(), "GET http://farm.invalid/go/hash/render.json");
}

#ifdef _WIN32
// Values of the current user's Internet settings, written with the system's reg.exe as Windows
// itself keeps them, and removed again at the end.
class InternetSettings {
  public:
    static constexpr const char* kKey =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const char* kConnections =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

    struct Value {
        const char* key;
        const char* name;
        const char* type;
        std::string data;
    };

    // The connection settings record (REG_BINARY): flags 1 direct, 2 a static proxy, 8 detection.
    static Value Connection(unsigned flags, const std::string& proxy, const std::string& bypass) {
        std::string blob = le32(70) + le32(0) + le32(flags);  // version, counter, flags
        blob += le32(proxy.size()) + hex(proxy) + le32(bypass.size()) + hex(bypass);
        blob += le32(0) + std::string(32, '0');  // no configuration script
        return {kConnections, "DefaultConnectionSettings", "REG_BINARY", blob};
    }

    explicit InternetSettings(std::vector<Value> values) : m_values(std::move(values)) {
        m_ok = true;
        for (const Value& v : m_values) {
            m_ok = m_ok && reg({"add", v.key, "/v", v.name, "/t", v.type, "/d", v.data, "/f"});
        }
    }
    ~InternetSettings() {
        for (const Value& v : m_values)
            reg({"delete", v.key, "/v", v.name, "/f"});
    }
    bool Ok() const { return m_ok; }

  private:
    static bool reg(std::vector<std::string> args) {
        args.insert(args.begin(), "reg");
        return RunToEnd({args, {}, ""}, 60s).status == 0;
    }
    static std::string hex(const std::string& s) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
        return out;
    }
    static std::string le32(std::size_t v) {
        std::string bytes;
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
        return hex(bytes);
    }
    std::vector<Value> m_values;
    bool m_ok = false;
};

// Without proxy variables in the environment, the user's Internet settings apply: the static
// proxy of the connection settings, or, when those ask for neither a proxy nor detection, the
// proxy server of the registry's Internet settings. The bypass lists keep the other tests'
// loopback servers direct while this one runs.
TEST_F(LocalNames, TheInternetSettingsProxyIsUsed) {
    const std::string url = farm.DownloadURL();
    const std::string hostPort = url.substr(7, url.find("/dl/") - 7);  // after "http://"
    const std::string bypass = "127.0.0.1;localhost";
    const std::vector<std::pair<std::string, std::vector<InternetSettings::Value>>> cases = {
        {"connection settings", {InternetSettings::Connection(3, hostPort, bypass)}},
        {"registry",
         {InternetSettings::Connection(1, "", ""),
          {InternetSettings::kKey, "ProxyEnable", "REG_DWORD", "1"},
          {InternetSettings::kKey, "ProxyServer", "REG_SZ", "https=elsewhere:1;http=" + hostPort},
          {InternetSettings::kKey, "ProxyOverride", "REG_SZ", bypass}}},
    };
    for (const auto& [what, values] : cases) {
        fs::remove_all(localPath);
        farm.AddFile("render", "f.png", "via the proxy of the " + what);
        const std::size_t before = farm.Requests().size();
        InternetSettings settings(values);
        ASSERT_TRUE(settings.Ok()) << what;
        const RunResult r =
            graber({"-download-url=http://farm.invalid/dl/:folder", local, "render"});
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(ReadFile(localPath / "f.png"), "via the proxy of the " + what);
        ASSERT_GT(farm.Requests().size(), before);
        EXPECT_EQ(farm.Requests()[before], "GET http://farm.invalid/go/hash/render.json") << what;
    }
}
#endif

}  // namespace
