#pragma once

#include <functional>
#include <string>
#include <string_view>

// Proxy discovery: the environment first, then (on Windows) the system's Internet settings.
namespace graber::proxy {

// The proxy variables of an environment. Each is the upper-case variable when it is set and not
// empty, else the lower-case one.
struct Environment {
    std::string HTTPProxy;   // HTTP_PROXY / http_proxy
    std::string HTTPSProxy;  // HTTPS_PROXY / https_proxy
    std::string NoProxy;     // NO_PROXY / no_proxy

    bool NamesProxy() const { return !HTTPProxy.empty() || !HTTPSProxy.empty(); }
};

Environment FromEnvironment(const std::function<const char*(const char*)>& getenv);

// The proxy address for a request to url ("" to connect directly): the proxy of the url's scheme,
// unless the host is the local host or matches the bypass list.
std::string ForURL(const Environment& env, std::string_view url);

// The process's choice for url: the environment (read once) when it names a proxy, else the
// platform's proxy settings.
std::string System(std::string_view url);

// The platform's proxy settings for url ("" for none). Only Windows has any.
std::string PlatformProxy(std::string_view url);

}  // namespace graber::proxy
