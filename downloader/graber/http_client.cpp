#include "graber/http_client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "graber/proxy.h"

namespace graber {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The system's roots plus the certificates that SSL_CERT_FILE and SSL_CERT_DIR (a list of
// folders separated by ":") name; empty when neither variable is set, so curl keeps its own store.
std::string trustedRoots() {
#ifdef _WIN32
    return {};
#else
    std::string extra;
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
        extra += readFile(file) + "\n";
    if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs && *dirs) {
        std::string_view list(dirs);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            const std::filesystem::path dir(std::string(list.substr(0, colon)));
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
                if (!entry.is_regular_file(ec))
                    continue;
                std::string pem = readFile(entry.path());
                if (pem.find("-----BEGIN CERTIFICATE-----") != std::string::npos)
                    extra += pem + "\n";
            }
        }
    }
    if (extra.empty())
        return {};
    std::string bundle;
    if (CURL* probe = curl_easy_init()) {
        char* defaultFile = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &defaultFile) == CURLE_OK && defaultFile) {
            bundle = readFile(defaultFile) + "\n";
        }
        curl_easy_cleanup(probe);
    }
    return bundle + extra;
#endif
}

}  // namespace

HttpClient::HttpClient(Options options) : m_options(std::move(options)) {
    globalInit();
    m_multi = curl_multi_init();
    m_share = curl_share_init();
    if (!m_multi || !m_share)
        throw std::runtime_error("cannot initialise the HTTP client");
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, m_options.MaxConnectionsPerHost);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, m_options.MaxIdleConnections);
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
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
    curl_multi_cleanup(m_multi);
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
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 32768L);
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
