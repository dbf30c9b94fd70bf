#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "subprocess.h"

namespace testsupport {

// A private nginx (a real download server) serving a folder on 127.0.0.1, with its
// configuration, logs and temporary files in a folder of the test.
class Nginx {
  public:
    struct Config {
        std::filesystem::path root;  // served as the document root
        bool tls = false;            // HTTPS with HTTP/2 offered
        std::filesystem::path certificate, key;
        std::string extra;  // more directives inside the server block
    };

    static std::string Binary();  // empty when nginx is not installed
    Nginx(std::filesystem::path dir, Config config);
    ~Nginx();

    int port() const { return m_port; }
    std::string BaseURL() const;
    // One line per request: method "uri" "range" status bytes protocol "authorization"
    std::string AccessLog() const;

  private:
    std::filesystem::path m_dir;
    int m_port = 0;
    bool m_tls = false;
    std::unique_ptr<Subprocess> m_process;
};

// A certificate authority of the test and a server certificate it signed for 127.0.0.1.
struct TestCA {
    std::filesystem::path caCertificate, serverCertificate, serverKey;
};
TestCA MakeTestCA(const std::filesystem::path& dir);

}  // namespace testsupport
