#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graber/download.h"
#include "graber/http_client.h"

namespace graber::testing {

// A fresh folder below the system's temporary folder, removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("graber-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Deterministic bytes that differ at every offset worth checking.
inline std::string Body(std::size_t size, unsigned seed = 1) {
    std::string body(size, '\0');
    std::minstd_rand random(seed);
    for (char& c : body)
        c = static_cast<char>(random() & 0xff);
    return body;
}

// A client whose time limits a test can shorten; the environment's proxy is never used.
inline std::shared_ptr<HttpClient> TestClient(HttpClient::Options options = {}) {
    if (!options.Proxy)
        options.Proxy = [](std::string_view) { return std::string(); };
    return NewHttpClient(std::move(options));
}

inline Request Order(const std::string& destination, const std::string& url, std::int64_t size) {
    Request order;
    order.Destination = destination;
    order.URL = url;
    order.Size = size;
    return order;
}

// Runs orders as a batch and waits for its end.
inline std::shared_ptr<Download> RunBatch(std::vector<Request> orders, std::int64_t workers = 4,
                                          std::shared_ptr<HttpClient> client = TestClient()) {
    std::int64_t size = 0;
    for (const Request& order : orders)
        size += order.Size;
    auto download = std::make_shared<Download>(size, orders.size());
    download->DoBatch(std::move(client), workers, std::move(orders));
    download->WaitAllDone();
    return download;
}

// The only transfer's error text, or "" on success.
inline std::string OnlyError(const Download& download) {
    const auto responses = download.Responses();
    if (responses.size() != 1)
        return "expected one handle, got " + std::to_string(responses.size());
    const errors::Error err = responses.front()->Err();
    return err ? err.Text() : "";
}

}  // namespace graber::testing
