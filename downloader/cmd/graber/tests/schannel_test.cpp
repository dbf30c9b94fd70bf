// The Windows downloader over HTTPS through Schannel, against a real TLS server (nginx on the
// host, started by the tls_farm fixture) whose authority is trusted the Windows way: in the
// user's root certificate store.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h, whose types it uses
#include <wincrypt.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kExe = TARVO_GRABER_EXE;
const fs::path kFarm = TARVO_TLS_FARM_DIR;
const std::vector<std::string> kDemoFolders = {"forest_chase_4821", "forest_chase_4821_preview"};

// Puts the PEM certificate in the current user's root store for the test's lifetime.
class TrustedRoot {
  public:
    explicit TrustedRoot(const std::string& pem) {
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                  nullptr, nullptr))
            throw std::runtime_error("not a PEM certificate");
        std::vector<BYTE> der(size);
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                             nullptr);
        m_store =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!m_store ||
            !CertAddEncodedCertificateToStore(m_store, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, &m_certificate))
            throw std::runtime_error("cannot add the test authority to the root store: " +
                                     std::to_string(GetLastError()));
    }
    ~TrustedRoot() {
        CertDeleteCertificateFromStore(m_certificate);  // frees the context too
        CertCloseStore(m_store, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

  private:
    HCERTSTORE m_store = nullptr;
    PCCERT_CONTEXT m_certificate = nullptr;
};

// Relative path -> content of every regular file below dir.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).generic_string()] = ReadFile(e.path());
    }
    return files;
}

TEST(Schannel, MirrorsFromATlsServerTrustedThroughTheRootStore) {
    const TrustedRoot root(ReadFile(kFarm / "ca.pem"));
    const int port = std::stoi(ReadFile(kFarm / "port"));
    TempDir tmp;
    const fs::path local = tmp / "out";

    std::vector<std::string> args = {kExe, "-download-url",
                                     "https://127.0.0.1:" + std::to_string(port) + "/dl/:folder",
                                     local.string()};
    args.insert(args.end(), kDemoFolders.begin(), kDemoFolders.end());
    const RunResult first = RunToEnd({args, {}, ""}, 300s);
    ASSERT_EQ(first.status, 0) << first.err;

    std::map<std::string, std::string> expected;
    for (const std::string& folder : kDemoFolders)
        expected.merge(filesBelow(kFarm / "www" / "dl" / folder));
    EXPECT_EQ(filesBelow(local), expected);

    const RunResult again = RunToEnd({args, {}, ""}, 300s);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("local folder is up to date"), std::string::npos) << again.err;

    // Every request, listings and files, came over TLS.
    const std::vector<std::string> log = Lines(ReadFile(kFarm / "access.log"));
    ASSERT_FALSE(log.empty());
    for (const std::string& entry : log)
        EXPECT_NE(entry.find(" TLSv1."), std::string::npos) << entry;
}

}  // namespace
