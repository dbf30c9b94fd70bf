#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fstest {

// A scratch folder removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-fs-XXXXXX").string();
        m_path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

    // Writes content to the relative path rel ("/a/b"), creating its folders.
    std::string write(const std::string& rel, const std::string& content) const {
        const std::filesystem::path p = m_path + rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    std::string read(const std::string& rel) const {
        std::ifstream in(m_path + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool exists(const std::string& rel) const {
        std::error_code ec;
        return std::filesystem::symlink_status(m_path + rel, ec).type() !=
               std::filesystem::file_type::not_found;
    }

  private:
    std::string m_path;
};

}  // namespace fstest
