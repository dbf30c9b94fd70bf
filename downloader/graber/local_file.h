#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A destination: the open folder it lies in (reached from root without following links) and its
// name there. Shared by the transfers of files in the same folder.
struct Place {
    std::shared_ptr<const localfs::Dir> Parent;
    std::string Name;
};

// The folders of a batch's destinations. Files of one folder come one after another, so the
// most recently used folders stay open and their path below root is walked once instead of a
// few times per file. Safe to use from several threads.
class Folders {
  public:
    explicit Folders(std::size_t keep = 64) : m_keep(keep) {}
    // The destination's place. With create, missing folders are made; without, a missing folder
    // is an error for which errors::IsNotExist holds.
    std::pair<Place, errors::Error> Find(const std::string& root, const std::string& dest,
                                         bool create);

  private:
    struct Open {
        std::string key;
        std::shared_ptr<const localfs::Dir> dir;
    };
    const std::size_t m_keep;
    std::mutex m_mutex;
    std::vector<Open> m_open;  // most recently used last
};

// The status of the destination; not existing is no error.
std::pair<Status, errors::Error> Stat(const Place& place);
// path joined with a single file name.
std::string Join(const std::string& folder, const std::string& name);
// True when name can be used as one file name of this platform inside a folder.
bool IsPlainName(std::string_view name);
// Sets the modification and access times of the destination.
errors::Error SetTimes(const Place& place, std::int64_t unixSeconds);
// A destination file open for writing: created with permissions rw-r--r--, appended to or
// truncated.
class File {
  public:
    errors::Error Open(const Place& place, bool append);
    // Writes all of data or fails.
    errors::Error Write(const char* data, std::size_t size) { return m_file.Write(data, size); }
    errors::Error Close() { return m_file.Close(); }
    bool IsOpen() const noexcept { return m_file.IsOpen(); }

  private:
    localfs::File m_file;
};

}  // namespace graber::localfile
