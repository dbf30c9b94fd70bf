/*
 * Gives tests a scratch folder and helpers to fill and read files. A TempDir owns its folder from
 * construction to destruction, and its path can be handed to WriteFile and ReadFile, with Bytes
 * supplying repeatable content. Both file helpers use binary mode, so line breaks and zero bytes
 * are kept as they are.
 */
#pragma once

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace testsupport {

inline int processId() {
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// A fresh folder below the system's temporary folder, removed with its content at the end.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        // create_directories accepts a folder that already exists, so uniqueness rests on the
        // name: the process id separates test programs running at once, the random number
        // separates folders within one process.
        m_path = std::filesystem::temp_directory_path() /
                 ("tarvo-" + std::to_string(processId()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time, while the other object may still be using
    // it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // An absolute rel replaces the folder's path instead of extending it, so pass relative names.
    std::string operator/(const std::string& rel) const { return (m_path / rel).string(); }

  private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deterministic incompressible bytes.
inline std::string Bytes(std::size_t size, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes everywhere; the
    // cast keeps the low 8 bits of each number.
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

}  // namespace testsupport
