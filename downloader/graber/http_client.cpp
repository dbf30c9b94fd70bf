#include "graber/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "graber/proxy.h"

namespace graber {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

#ifndef _WIN32
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The PEM certificate blocks of a text, each with its line breaks removed (for comparing).
std::vector<std::pair<std::string, std::string>> certificates(const std::string& pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    std::vector<std::pair<std::string, std::string>> blocks;
    std::size_t at = 0;
    while ((at = pem.find(kBegin, at)) != std::string::npos) {
        const std::size_t end = pem.find(kEnd, at);
        if (end == std::string::npos)
            break;
        std::string block = pem.substr(at, end + kEnd.size() - at);
        std::string key;
        for (char c : block) {
            if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
                key += c;
        }
        blocks.emplace_back(std::move(key), std::move(block));
        at = end + kEnd.size();
    }
    return blocks;
}
#endif

// The certificates that SSL_CERT_FILE and SSL_CERT_DIR (folders separated by ":", every file in
// them) add to the system's roots, as PEM for curl's CA blob; empty when they add none, so that
// curl keeps its own store untouched. Many systems point both variables at the system store
// itself, and a large blob would be copied with every transfer.
std::string trustedRoots() {
#ifdef _WIN32
    return {};
#else
    std::vector<std::string> extra;
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        extra.push_back(readFile(file));
    if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs && *dirs) {
        std::string_view list(dirs);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            const std::filesystem::path dir(std::string(list.substr(0, colon)));
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
                if (entry.is_regular_file(ec))
                    extra.push_back(readFile(entry.path()));
            }
        }
    }
    if (extra.empty())
        return {};

    std::string systemBundle;
    std::string systemFolder;
    if (CURL* probe = curl_easy_init()) {
        char* file = nullptr;
        char* folder = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) {
            systemBundle = readFile(file);
        }
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK && folder) {
            systemFolder = folder;
        }
        curl_easy_cleanup(probe);
    }
    std::unordered_set<std::string> known;
    for (auto& [key, block] : certificates(systemBundle))
        known.insert(std::move(key));
    std::string fresh;
    for (const std::string& pem : extra) {
        for (auto& [key, block] : certificates(pem)) {
            if (known.insert(std::move(key)).second)
                fresh += block + "\n";
        }
    }
    if (fresh.empty())
        return {};
    // A CA blob replaces curl's bundle file but not its certificate folder.
    std::error_code ec;
    if (!systemFolder.empty() && std::filesystem::is_directory(systemFolder, ec))
        return fresh;
    return systemBundle + "\n" + fresh;
#endif
}

}  // namespace

HttpClient::HttpClient(Options options) : m_options(std::move(options)) {
    globalInit();
    // The connections per host are shared out between the pools, so that together they keep
    // to the limit.
    const long maxPerHost = std::max(1L, m_options.MaxConnectionsPerHost);
    std::size_t pools = m_options.Pools;
    if (pools == 0)
        pools = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    pools = std::min(pools, static_cast<std::size_t>(maxPerHost));
    for (std::size_t i = 0; i < pools; ++i) {
        // Held by the client at once, so a throw below still frees every pool made so far.
        auto& pool = m_pools.emplace_back(std::make_unique<Pool>());
        pool->multi = curl_multi_init();
        if (!pool->multi)
            throw std::runtime_error("cannot initialise the HTTP client");
        const long n = static_cast<long>(pools);
        const long index = static_cast<long>(i);
        curl_multi_setopt(pool->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                          maxPerHost / n + (index < maxPerHost % n ? 1 : 0));
        curl_multi_setopt(pool->multi, CURLMOPT_MAXCONNECTS,
                          std::max(1L, m_options.MaxIdleConnections / n));
        curl_multi_setopt(pool->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }
    // Made last, so that nothing made before it is left behind when it cannot be.
    m_share = curl_share_init();
    if (!m_share)
        throw std::runtime_error("cannot initialise the HTTP client");
    // TLS sessions are resumed across the connections of the pool.
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &HttpClient::lockShare);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlockShare);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    for (const std::string& entry : m_options.Resolve) {
        m_resolve = curl_slist_append(m_resolve, entry.c_str());
    }
    m_caBundle = trustedRoots();
}

HttpClient::~HttpClient() {
    m_pools.clear();  // the pools' connections go before the share they were made with
    curl_share_cleanup(m_share);
    curl_slist_free_all(m_resolve);
}

void HttpClient::lockShare(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<HttpClient*>(self)->m_shareLocks[static_cast<std::size_t>(data)].lock();
}

void HttpClient::unlockShare(CURL*, curl_lock_data data, void* self) {
    static_cast<HttpClient*>(self)->m_shareLocks[static_cast<std::size_t>(data)].unlock();
}

CURL* HttpClient::newEasy() const {
    CURL* easy = curl_easy_init();
    if (!easy)
        throw std::runtime_error("cannot create an HTTP request handle");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed by Exchange, which decides where "Authorization" may go.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(m_options.ConnectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, m_options.IdleConnectionLifetime);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 131072L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, m_options.UserAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
    if (m_resolve)
        curl_easy_setopt(easy, CURLOPT_RESOLVE, m_resolve);
    if (!m_caBundle.empty()) {
        curl_blob blob{const_cast<char*>(m_caBundle.data()), m_caBundle.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    return easy;
}

std::string HttpClient::proxyFor(std::string_view url) const {
    return m_options.Proxy ? m_options.Proxy(url) : proxy::System(url);
}

std::shared_ptr<HttpClient> NewHttpClient() {
    return NewHttpClient(HttpClient::Options{});
}

std::shared_ptr<HttpClient> NewHttpClient(HttpClient::Options options) {
    return std::make_shared<HttpClient>(std::move(options));
}

}  // namespace graber
