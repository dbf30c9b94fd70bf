#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace graber {

class RateLimiter;

// The HTTP client of one remote folder's run: the transport settings and the connection pool
// that the listing request and every transfer of the folder share.
class HttpClient {
  public:
    struct Options {
        std::chrono::milliseconds ConnectTimeout{10000};         // TCP connect plus TLS handshake
        std::chrono::milliseconds ResponseHeaderTimeout{10000};  // after the request is sent
        long MaxConnectionsPerHost = 10;                         // shared by all pools
        // Connection pools, each driven by a thread of its own during a batch; 0: one per core,
        // at most 4. Never more than MaxConnectionsPerHost.
        std::size_t Pools = 0;
        long MaxIdleConnections = 100;
        long IdleConnectionLifetime = 90;  // seconds
        std::string UserAgent = "tarvosync";
        // The proxy for an address ("" to connect directly); the system's proxy discovery when
        // empty.
        std::function<std::string(std::string_view url)> Proxy;
        // "host:port:address" entries that bypass name resolution (used by tests).
        std::vector<std::string> Resolve;
        // The process's cap on received body bytes, shared by every client and loop; none: no
        // cap.
        std::shared_ptr<RateLimiter> Limiter;
    };

    explicit HttpClient(Options options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const Options& options() const noexcept { return m_options; }

    // A new easy handle carrying the transport settings; the caller owns it.
    CURL* newEasy() const;
    std::string proxyFor(std::string_view url) const;

    // The connection pools. One loop at a time drives each (see CurlLoop); the listing request
    // uses the first, so that its connection is reused by the first transfers.
    std::size_t pools() const noexcept { return m_pools.size(); }
    CURLM* multi(std::size_t pool = 0) const noexcept { return m_pools[pool]->multi; }
    std::mutex& multiMutex(std::size_t pool = 0) noexcept { return m_pools[pool]->mutex; }

  private:
    static void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self);
    static void unlockShare(CURL*, curl_lock_data data, void* self);

    struct Pool {
        ~Pool() { curl_multi_cleanup(multi); }
        CURLM* multi = nullptr;
        std::mutex mutex;
    };

    Options m_options;
    std::vector<std::unique_ptr<Pool>> m_pools;
    CURLSH* m_share = nullptr;
    curl_slist* m_resolve = nullptr;
    std::string m_caBundle;  // empty: curl's own trust store
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_shareLocks;
};

// A client with the downloader's transport settings: HTTP/2 over TLS when offered, 10 s for
// connecting, the TLS handshake and the response headers, at most 10 connections per host,
// the system's proxy, and the system's trusted roots plus those named by SSL_CERT_FILE and
// SSL_CERT_DIR (Unix).
std::shared_ptr<HttpClient> NewHttpClient();
std::shared_ptr<HttpClient> NewHttpClient(HttpClient::Options options);

}  // namespace graber
