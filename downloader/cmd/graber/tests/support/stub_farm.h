#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

// A download server in the test process: listings built from the files it holds (hashed with
// the downloader's own hasher), files below /dl/<folder>/, and the faults a test asks for.
class StubFarm {
  public:
    StubFarm();
    ~StubFarm();
    StubFarm(const StubFarm&) = delete;
    StubFarm& operator=(const StubFarm&) = delete;

    // relPath is "/"-separated and unescaped ("Images/camera 2/f.png").
    void AddFile(const std::string& folder, const std::string& relPath, std::string content);
    void AddDir(const std::string& folder, const std::string& relPath);
    // The listing is answered with this status (and its usual JSON body).
    void SetListingStatus(const std::string& folder, int status);
    void FailFile(const std::string& folder, const std::string& relPath, int status);
    // The body of every file waits until Release() after its first `after` bytes (the headers
    // go out at once).
    void HoldBodies(std::size_t after = 0);
    void Release();
    void RequireAuthorization(std::string value);

    std::string DownloadURL() const;  // "http://127.0.0.1:<port>/dl/:folder"
    // "GET /go/hash/render.json" for each request, in arrival order, with the decoded path.
    std::vector<std::string> Requests() const;
    // The "Authorization" header of each request ("" when absent).
    std::vector<std::string> Authorizations() const;
    // The "Range" header of each request ("" when absent).
    std::vector<std::string> Ranges() const;

  private:
    struct Node {
        bool isDir = true;
        std::string content;
        std::map<std::string, Node> children;
    };
    std::string listing(const std::string& folder) const;
    Node& node(const std::string& folder, const std::string& relPath, bool isDir);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = false;
    std::size_t m_holdAfter = 0;
    std::string m_authorization;
    std::map<std::string, Node> m_folders;
    std::map<std::string, int> m_listingStatus;
    std::map<std::string, int> m_fileStatus;  // "<folder>/<relPath>"
    std::vector<std::string> m_requests;
    std::vector<std::string> m_authorizations;
    std::vector<std::string> m_ranges;
};

std::string Base64(const std::string& bytes);

}  // namespace testsupport
