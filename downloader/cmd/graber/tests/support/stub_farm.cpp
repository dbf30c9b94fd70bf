/*
 * Serves an in-memory tree of files over HTTP on a loopback port, with a thread of its own running
 * the accept loop. A request is recorded and checked for authorization before routing, then
 * answered with a JSON listing or a file body. Tests change the tree and the faults while server
 * threads read them, so m_mutex guards that state and the request records. Bodies are sent after
 * the handler has let go of the mutex, which lets a held body wait on m_released until Release()
 * is called.
 */
#include "stub_farm.h"

#include <httplib.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "sparsehash/sparsehash.h"

namespace testsupport {
namespace {

// Lets the hasher read a string in memory. It keeps only a reference, so the string must outlive
// the reader.
class StringReader final : public sparsehash::ReaderAt {
  public:
    explicit StringReader(const std::string& s) : m_s(s) {}
    std::pair<std::size_t, errors::Error> ReadAt(std::uint8_t* buf, std::size_t size,
                                                 std::int64_t offset) const override {
        // Reading at or past the end gives zero bytes and a default-constructed error, so an empty
        // string ends at once.
        if (offset >= static_cast<std::int64_t>(m_s.size()))
            return {0, {}};
        // The last read may be short: 10 bytes of content read at offset 8 give 2, whatever size
        // was asked for.
        const std::size_t n = std::min(size, m_s.size() - static_cast<std::size_t>(offset));
        std::memcpy(buf, m_s.data() + offset, n);
        return {n, {}};
    }

  private:
    const std::string& m_s;
};

}  // namespace

// Encodes whole groups of three bytes first, then a padded tail. "Man" becomes "TWFu", and empty
// input gives an empty string.
std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i rather than subtracting from size() keeps the unsigned arithmetic from wrapping
    // on inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise extend its
        // sign over the other bytes of the group.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kAlphabet[(v >> shift) & 63];
    }
    // One or two bytes are left. "M" (77) gives 77 >> 2 = 19, 'T', then its low two bits shifted
    // up, 16, 'Q', and two pads: "TQ==". "Ma" gives "TWE=".
    if (const std::size_t left = bytes.size() - i; left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

StubFarm::StubFarm() : m_server(std::make_unique<httplib::Server>()) {
    // Runs before the routes, so refused and unroutable requests are recorded too. The three
    // vectors grow together under one lock: the same index in each describes the same request.
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(req.method + " " + req.path);
        m_authorizations.push_back(req.get_header_value("Authorization"));
        m_ranges.push_back(req.get_header_value("Range"));
        // An empty m_authorization turns the check off. Otherwise the whole header value must
        // match, scheme included.
        if (!m_authorization.empty() && req.get_header_value("Authorization") != m_authorization) {
            res.status = 401;
            res.set_content("unauthorized\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // A proxied request names the whole address: the farm answers it as a proxy would.
    m_server->Get(R"((?:http://[^/]+)?/go/hash/(.+)\.json)",
                  [this](const httplib::Request& req, httplib::Response& res) {
                      const std::string folder = req.matches[1];
                      const std::lock_guard lock(m_mutex);
                      const auto status = m_listingStatus.find(folder);
                      // An unknown folder is a 404 even if a status was set for it, which is why
                      // SetListingStatus() also creates the folder.
                      if (!m_folders.count(folder)) {
                          res.status = 404;
                          res.set_content("{\"error\":\"no such folder\"}", "application/json");
                          return;
                      }
                      res.status = status == m_listingStatus.end() ? 200 : status->second;
                      res.set_content(listing(folder), "application/json");
                  });
    // Answers GET and HEAD alike, since httplib sends HEAD requests through the GET routes. The
    // captured path is "<folder>/<relPath>", the same form as the keys of m_fileStatus.
    const auto file = [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.matches[1];
        const auto slash = path.find('/');
        std::unique_lock lock(m_mutex);
        // Looked up before the tree, so a failure can be set for a file that was never added.
        if (const auto failed = m_fileStatus.find(path); failed != m_fileStatus.end()) {
            res.status = failed->second;
            res.set_content("failed\n", "text/plain");
            return;
        }
        const Node* n = nullptr;
        // A path without a slash names no file and leaves n null. For "render/Images/a.png" the
        // walk starts at folder "render" and steps through "Images" to "a.png"; a missing child
        // makes n null and ends it.
        if (const auto f = m_folders.find(path.substr(0, slash));
            f != m_folders.end() && slash != std::string::npos) {
            n = &f->second;
            std::string rest = path.substr(slash + 1);
            while (n && !rest.empty()) {
                const auto s = rest.find('/');
                const auto child = n->children.find(rest.substr(0, s));
                n = child == n->children.end() ? nullptr : &child->second;
                rest = s == std::string::npos ? "" : rest.substr(s + 1);
            }
        }
        if (!n || n->isDir) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        // Copied while the mutex is held: the provider below runs later without it, when a test
        // may already have replaced the node's content.
        const std::string content = n->content;
        res.set_header("Accept-Ranges", "bytes");
        if (req.method == "HEAD") {
            res.set_header("Content-Length", std::to_string(content.size()));
            return;
        }
        // The hold settings are taken as they are when the request arrives, so a later
        // HoldBodies() does not hold a body that started without one.
        const bool hold = m_hold;
        const std::size_t holdAfter = m_holdAfter;
        lock.unlock();
        res.set_content_provider(
            content.size(), "application/octet-stream",
            [this, content, hold, holdAfter](std::size_t offset, std::size_t length,
                                             httplib::DataSink& sink) {
                // offset is a position in the file, not in the response. With holdAfter 100, a
                // range starting at 40 sends at most 60 bytes before it waits, and one starting at
                // 100 or later waits at once.
                if (hold && offset < holdAfter) {
                    const std::size_t first = std::min(length, holdAfter - offset);
                    sink.write(content.data() + offset, first);
                    offset += first;
                    length -= first;
                }
                if (hold && length > 0) {
                    std::unique_lock wait(m_mutex);
                    // Checks the live m_hold, not the captured copy, which would never change. The
                    // wait gives up the mutex, so Release() and other requests can go on.
                    m_released.wait(wait, [this] { return !m_hold; });
                }
                if (length > 0)
                    sink.write(content.data() + offset, length);
                return true;
            });
    };
    m_server->Get(R"((?:http://[^/]+)?/dl/(.+))", file);
    // Binding before the thread starts makes m_port final by the time the constructor returns, so
    // DownloadURL() reads it without the mutex.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() does nothing to a server whose accept loop has not begun yet.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubFarm::~StubFarm() {
    // Must come first: a handler still waiting on m_released would keep the server from finishing,
    // and join() would then hang.
    Release();
    m_server->stop();
    m_thread.join();
}

// Finds or creates the node at relPath, with missing parents made as directories by Node's
// default. An empty relPath is the folder itself. The caller must hold m_mutex, also while it uses
// the returned reference.
StubFarm::Node& StubFarm::node(const std::string& folder, const std::string& relPath, bool isDir) {
    Node* n = &m_folders[folder];
    std::string rest = relPath;
    while (!rest.empty()) {
        const auto s = rest.find('/');
        n = &n->children[rest.substr(0, s)];
        rest = s == std::string::npos ? "" : rest.substr(s + 1);
    }
    n->isDir = isDir;
    return *n;
}

void StubFarm::AddFile(const std::string& folder, const std::string& relPath, std::string content) {
    const std::lock_guard lock(m_mutex);
    node(folder, relPath, false).content = std::move(content);
}

void StubFarm::AddDir(const std::string& folder, const std::string& relPath) {
    const std::lock_guard lock(m_mutex);
    node(folder, relPath, true);
}

void StubFarm::SetListingStatus(const std::string& folder, int status) {
    const std::lock_guard lock(m_mutex);
    // The bare lookup creates an empty folder when there is none, so the listing route gets as far
    // as the status.
    m_folders[folder];
    m_listingStatus[folder] = status;
}

void StubFarm::FailFile(const std::string& folder, const std::string& relPath, int status) {
    const std::lock_guard lock(m_mutex);
    m_fileStatus[folder + "/" + relPath] = status;
}

void StubFarm::HoldBodies(std::size_t after) {
    const std::lock_guard lock(m_mutex);
    m_hold = true;
    m_holdAfter = after;
}

void StubFarm::Release() {
    const std::lock_guard lock(m_mutex);
    m_hold = false;
    // Wakes all held bodies at once, as several downloads may be waiting.
    m_released.notify_all();
}

void StubFarm::RequireAuthorization(std::string value) {
    const std::lock_guard lock(m_mutex);
    m_authorization = std::move(value);
}

std::string StubFarm::DownloadURL() const {
    // ":folder" is left in the address as literal text; nothing here fills it in.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/dl/:folder";
}

std::vector<std::string> StubFarm::Requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> StubFarm::Authorizations() const {
    const std::lock_guard lock(m_mutex);
    return m_authorizations;
}

std::vector<std::string> StubFarm::Ranges() const {
    const std::lock_guard lock(m_mutex);
    return m_ranges;
}

// Called with m_mutex already held and must not lock it again, since std::mutex is not recursive.
// The folder must exist, or at() throws.
std::string StubFarm::listing(const std::string& folder) const {
    // Receives itself as an argument because a lambda has no name to recurse by.
    const auto toJson = [](const auto& self, const Node& n) -> nlohmann::json {
        nlohmann::json j = nlohmann::json::object();
        // A directory without entries gets no "children" key, just as an empty file gets no "size"
        // below.
        if (n.isDir) {
            j["isDir"] = true;
            for (const auto& [name, child] : n.children)
                j["children"][name] = self(self, child);
            return j;
        }
        if (!n.content.empty())
            j["size"] = n.content.size();
        const StringReader reader(n.content);
        const auto [hash, err] =
            sparsehash::DefaultHasher().Sum(reader, static_cast<std::int64_t>(n.content.size()));
        j["hash"] = Base64(std::string(hash.begin(), hash.end()));
        return j;
    };
    return nlohmann::json{{"hasher", "murmur3"}, {"content", toJson(toJson, m_folders.at(folder))}}
        .dump();
}

}  // namespace testsupport
