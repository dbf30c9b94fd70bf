#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "errors/error.h"
#include "localfs/localfs.h"

// The few file-system operations a transfer makes on its destination. The destination is a
// path that begins with the local folder (root): below root no link is ever followed, so a
// link where the file or one of its folders belongs fails the transfer and its target stays
// untouched. An empty root stands for the destination's own folder.
namespace graber::localfile {

struct Status {
    bool Exists = false;
    bool IsDir = false;
    std::int64_t Size = 0;
};

// The status of the destination; not existing (the file or a folder on its way) is no error.
std::pair<Status, errors::Error> Stat(const std::string& root, const std::string& dest);

// path joined with a single file name.
std::string Join(const std::string& folder, const std::string& name);

// True when name can be used as one file name of this platform inside a folder.
bool IsPlainName(std::string_view name);

// Sets the modification and access times of the destination.
errors::Error SetTimes(const std::string& root, const std::string& dest, std::int64_t unixSeconds);

// A destination file open for writing: its missing folders made, created with permissions
// rw-r--r--, appended to or truncated.
class File {
  public:
    errors::Error Open(const std::string& root, const std::string& dest, bool append);
    // Writes all of data or fails.
    errors::Error Write(const char* data, std::size_t size) { return m_file.Write(data, size); }
    errors::Error Close() { return m_file.Close(); }
    bool IsOpen() const noexcept { return m_file.IsOpen(); }

  private:
    localfs::File m_file;
};

}  // namespace graber::localfile
