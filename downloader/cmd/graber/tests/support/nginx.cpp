/*
 * Runs an nginx on the loopback address for tests, and makes a short-lived certificate authority
 * with openssl for serving TLS. The constructor writes a configuration into the given directory,
 * starts the process and returns once its port accepts connections; the destructor stops it. The
 * logs, pid and temporary files stay in that directory, from which the access log can be read
 * back. Certificate files must exist before a TLS server is constructed with them.
 */
#include "nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "temp_dir.h"

namespace testsupport {
namespace {

// Binding with the port left at zero makes the kernel choose a free one, which getsockname then
// reports. The socket is closed before returning, so the number is a suggestion, not a
// reservation.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A completed connection is enough and nothing is sent. On loopback a port without a listener
// refuses at once, so polling is cheap.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string Nginx::Binary() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    // Empty when neither path is executable.
    return {};
}

// Either m_process holds a server that has accepted a connection or the constructor throws, so the
// destructor can use m_process without a null check.
Nginx::Nginx(std::filesystem::path dir, Config config) : m_dir(std::move(dir)), m_tls(config.tls) {
    std::filesystem::create_directories(m_dir / "tmp");
    const std::string d = m_dir.string();
    // A busy machine may hand the port to someone else between the probe and nginx's bind.
    for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
        m_port = freePort();
        std::ofstream conf(m_dir / "nginx.conf");
        // Started as root, nginx would hand its workers to an unprivileged user, who may not be
        // able to read the test's directories.
        if (::geteuid() == 0)
            conf << "user root;\n";
        // With "daemon off" nginx stays in the foreground, so the Subprocess is the server itself
        // and its exit and signals can be followed.
        conf << "worker_processes 1;\ndaemon off;\npid " << d << "/nginx.pid;\nerror_log " << d
             << "/error.log;\nevents { worker_connections 512; }\nhttp {\n"
             << "  log_format t '$request_method \"$uri\" \"$http_range\" $status $body_bytes_sent "
                "$server_protocol \"$http_authorization\"';\n"
             << "  access_log " << d << "/access.log t;\n"
             << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d
             << "/tmp/proxy;\n  fastcgi_temp_path " << d << "/tmp/fastcgi;\n  uwsgi_temp_path " << d
             << "/tmp/uwsgi;\n  scgi_temp_path " << d << "/tmp/scgi;\n"
             << "  types { application/json json; }\n  default_type application/octet-stream;\n"
             << "  sendfile on;\n  keepalive_requests 100000;\n"
             << "  server {\n    listen 127.0.0.1:" << m_port << (config.tls ? " ssl http2" : "")
             << ";\n    root " << config.root.string() << ";\n";
        if (config.tls) {
            conf << "    ssl_certificate " << config.certificate.string() << ";\n"
                 << "    ssl_certificate_key " << config.key.string() << ";\n";
        }
        // The extra text lands inside the server block, so it can add locations or override what
        // stands there.
        conf << config.extra << "\n  }\n}\n";
        // Flushes the configuration to disk before nginx reads it.
        conf.close();

        // The -e option sends errors from before the configuration is read to the same log that
        // the exception below quotes.
        auto process = std::make_unique<Subprocess>(Subprocess::Options{
            {Binary(), "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"}, {}, ""});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (accepts(m_port)) {
                // Also ends the outer loop, which runs only while m_process is empty.
                m_process = std::move(process);
                break;
            }
            if (process->TryWait())
                break;  // exited: most likely the port was taken
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!m_process) {
        throw std::runtime_error("nginx did not start: " + ReadFile(m_dir / "error.log"));
    }
}

Nginx::~Nginx() {
    m_process->Kill(SIGTERM);
    // A negative result is taken to mean that nginx is still running after 30 seconds, and it is
    // then killed outright.
    if (m_process->Wait(std::chrono::seconds(30)) < 0)
        m_process->Kill(SIGKILL);
}

std::string Nginx::BaseURL() const {
    // The numeric address matches the IP entry in the certificate that MakeTestCA makes; clients
    // compare the two.
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string Nginx::AccessLog() const {
    return ReadFile(m_dir / "access.log");
}

TestCA MakeTestCA(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    TestCA ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const std::string d = dir.string();
    // Read by the last openssl step. The names go into subjectAltName because TLS clients check
    // the host there.
    WriteFile(dir / "server.ext",
              "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    // The order matters: the self-signed authority comes first, then the server's key and request,
    // then the signing, which reads files from both. -nodes leaves the keys unencrypted, so
    // openssl doesn't stop to ask for a passphrase.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl",
         "req",
         "-x509",
         "-newkey",
         "ec",
         "-pkeyopt",
         "ec_paramgen_curve:prime256v1",
         "-nodes",
         "-keyout",
         d + "/ca.key",
         "-out",
         d + "/ca.pem",
         "-days",
         "2",
         "-subj",
         "/CN=TARVOSync test CA",
         "-addext",
         "basicConstraints=critical,CA:TRUE",
         "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"},
        {"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
         d + "/ca.key", "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile",
         d + "/server.ext"},
    };
    for (const auto& step : steps) {
        const RunResult r = RunToEnd({step, {}, d});
        // Stops at the first failure, since the signing step needs the earlier files.
        if (r.status != 0)
            throw std::runtime_error("openssl failed: " + r.err);
    }
    return ca;
}

}  // namespace testsupport
