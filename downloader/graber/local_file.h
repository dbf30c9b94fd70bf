#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"

// The few file-system operations a transfer makes on its destination, per platform.
namespace graber::localfile {

struct Status {
    bool Exists = false;
    bool IsDir = false;
    std::int64_t Size = 0;
};

// The status of path; not existing is no error. Any other failure (a file on the way to the
// path included) is the error.
std::pair<Status, errors::Error> Stat(const std::string& path);

// Creates the missing folders above path.
errors::Error MakeParentDirs(const std::string& path);

// path joined with a single file name.
std::string Join(const std::string& folder, const std::string& name);

// True when name can be used as one file name of this platform inside a folder.
bool IsPlainName(std::string_view name);

// Sets the modification and access times of path.
errors::Error SetTimes(const std::string& path, std::int64_t unixSeconds);

// A destination file open for writing: created with permissions rw-r--r--, appended to or
// truncated.
class File {
  public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    errors::Error Open(const std::string& path, bool append);
    // Writes all of data or fails.
    errors::Error Write(const char* data, std::size_t size);
    errors::Error Close();
    bool IsOpen() const noexcept { return m_fd >= 0; }

  private:
    int m_fd = -1;
    std::string m_path;
};

}  // namespace graber::localfile
