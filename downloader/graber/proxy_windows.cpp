// Windows proxy settings: the current user's Internet settings, completed from the system's
// default WinHTTP configuration and the registry. Built only for Windows; its tests run under
// wine (the program's tests write the Internet settings with reg.exe).
#include "graber/proxy.h"

#include <windows.h>
#include <winhttp.h>

#include "localfs/wide_windows.h"

#include <cwctype>
#include <string>

namespace graber::proxy {

namespace {

// A snapshot of the proxy settings, filled by readSettings. autoDetect and autoConfigURL drive the
// automatic lookup; proxy and bypass are the fixed choice used when that lookup yields no proxy.
struct Settings {
    bool autoDetect = false;
    std::wstring autoConfigURL;
    std::wstring proxy;   // "host:port" or "http=host:port;https=host:port"
    std::wstring bypass;  // "*.corp;<local>"
};

// WinHTTP leaves the strings it returns for the caller to free with GlobalFree. This copies and
// frees in one step, and null becomes empty.
std::wstring take(LPWSTR value) {
    std::wstring out = value ? value : L"";
    if (value)
        GlobalFree(value);
    return out;
}

// Gives an empty string for a missing value, a type other than REG_SZ, or data larger than the
// buffer.
std::wstring registryString(HKEY key, const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    // size is in bytes and may or may not count a terminator; the trip through c_str cuts the text
    // at the first null character.
    return std::wstring(buffer, size / sizeof(wchar_t)).c_str();
}

// Asks the sources in order and goes on only while no fixed proxy is known: the user's settings,
// the WinHTTP default, then the registry, which is also skipped under auto-detection.
Settings readSettings() {
    Settings s;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie)) {
        s.autoDetect = ie.fAutoDetect;
        s.autoConfigURL = take(ie.lpszAutoConfigUrl);
        s.proxy = take(ie.lpszProxy);
        s.bypass = take(ie.lpszProxyBypass);
    }
    if (s.proxy.empty()) {
        WINHTTP_PROXY_INFO info{};
        if (WinHttpGetDefaultProxyConfiguration(&info)) {
            // Both strings are taken before the test, so that they are freed even when unused.
            std::wstring proxy = take(info.lpszProxy);
            std::wstring bypass = take(info.lpszProxyBypass);
            if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !proxy.empty()) {
                // bypass is replaced along with proxy, so that the list stays with the proxy it
                // was configured for.
                s.proxy = proxy;
                s.bypass = bypass;
            }
        }
    }
    if (s.proxy.empty() && !s.autoDetect) {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                          KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD enabled = 0;
            DWORD size = sizeof(enabled);
            if (RegQueryValueExW(key, L"ProxyEnable", nullptr, nullptr,
                                 reinterpret_cast<LPBYTE>(&enabled), &size) == ERROR_SUCCESS &&
                enabled) {
                s.proxy = registryString(key, L"ProxyServer");
                s.bypass = registryString(key, L"ProxyOverride");
            }
            // The script address does not depend on ProxyEnable, so it is read outside that test.
            if (s.autoConfigURL.empty())
                s.autoConfigURL = registryString(key, L"AutoConfigURL");
            RegCloseKey(key);
        }
    }
    return s;
}

bool wildcardMatch(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'\0')
        return *text == L'\0';
    // A star either matches nothing more or swallows one character and tries again: for "*.corp"
    // and "a.corp" it takes "a", then ".corp" matches itself. The host "corp" fails for want of
    // the dot.
    if (*pattern == L'*')
        return wildcardMatch(pattern + 1, text) || (*text && wildcardMatch(pattern, text + 1));
    return *text && std::towlower(*pattern) == std::towlower(*text) &&
           wildcardMatch(pattern + 1, text + 1);
}

bool bypassed(const std::wstring& bypass, const std::wstring& host) {
    std::size_t start = 0;
    while (start <= bypass.size()) {
        std::size_t end = bypass.find_first_of(L"; ", start);
        if (end == std::wstring::npos)
            end = bypass.size();
        const std::wstring entry = bypass.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        // "<local>" stands for hosts without a dot, such as "intranet"; other entries must match
        // the whole host.
        if (entry == L"<local>" ? host.find(L'.') == std::wstring::npos
                                : wildcardMatch(entry.c_str(), host.c_str())) {
            return true;
        }
    }
    return false;
}

// The entry for the scheme in "http=a:1;https=b:2", else the entry without a scheme.
std::wstring staticProxyFor(const std::wstring& list, const std::wstring& scheme) {
    std::wstring plain;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(L"; ", start);
        if (end == std::wstring::npos)
            end = list.size();
        const std::wstring entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        const std::size_t eq = entry.find(L'=');
        // The first plain entry is kept while the search goes on, since a later scheme entry
        // outranks it: "c:3;https=b:2" gives "b:2" for https and "c:3" for http.
        if (eq == std::wstring::npos) {
            if (plain.empty())
                plain = entry;
        } else if (_wcsicmp(entry.substr(0, eq).c_str(), scheme.c_str()) == 0) {
            return entry.substr(eq + 1);
        }
    }
    return plain;
}

std::wstring firstOf(const std::wstring& list) {
    const std::size_t end = list.find_first_of(L"; ");
    return list.substr(0, end);
}

}  // namespace

std::string PlatformProxy(std::string_view url) {
    // Read once, on the first call, so settings changed later are not seen by the running process.
    static const Settings settings = readSettings();
    const std::wstring wurl = localfs::Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    // A length of -1 with a null pointer asks for a pointer into wurl instead of a copy. The parts
    // are not null-terminated, so the strings below are built with their lengths.
    parts.dwSchemeLength = parts.dwHostNameLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts))
        return {};
    const std::wstring scheme(parts.lpszScheme, parts.dwSchemeLength);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);

    std::wstring chosen;
    if (settings.autoDetect || !settings.autoConfigURL.empty()) {
        HINTERNET session = WinHttpOpen(L"tarvosync", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (session) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            if (settings.autoDetect) {
                options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
                options.dwAutoDetectFlags =
                    WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            }
            if (!settings.autoConfigURL.empty()) {
                options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
                options.lpszAutoConfigUrl = settings.autoConfigURL.c_str();
            }
            options.fAutoLogonIfChallenged = TRUE;
            WINHTTP_PROXY_INFO info{};
            if (WinHttpGetProxyForUrl(session, wurl.c_str(), &options, &info)) {
                const std::wstring proxy = take(info.lpszProxy);
                // Called only to free the string; its text is not needed.
                take(info.lpszProxyBypass);
                if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
                    chosen = firstOf(proxy);
            }
            WinHttpCloseHandle(session);
        }
    }
    // The bypass list applies only to the fixed proxy, which serves when the automatic lookup is
    // off, fails or names no proxy.
    if (chosen.empty() && !settings.proxy.empty() && !bypassed(settings.bypass, host)) {
        chosen = staticProxyFor(settings.proxy, scheme);
    }
    if (chosen.empty())
        return {};
    const std::string proxy = localfs::Narrow(chosen);
    return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace graber::proxy
