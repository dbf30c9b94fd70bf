#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "errors/error.h"
#include "filesystem/http/response.h"
#include "filesystem/inode.h"
#include "glob/glob.h"

namespace graber {

class HttpClient;
class Download;

// "local folder is up to date" / "local folder is up to date with filters", compared by identity.
extern const errors::Error ErrUpToDate;
extern const errors::Error ErrUpToDateFiltered;

// Settings of one remote folder's run; read-only once built.
struct Worker {
    std::string DownloadURL;  // template: ":folder" stands for the remote folder path
    std::string Authorization;
    bool RemoveMismatch = true;
    filesystem::HashFunc HashFile;
    std::shared_ptr<HttpClient> HTTPClient;
    std::int64_t Parallel = 4;
    // Time allowed for the whole listing exchange, body included.
    std::chrono::milliseconds ListingTimeout{10000};
    // The largest listing accepted, as JSON text once decompressed.
    std::int64_t MaxListingBytes = filesystem::http::kMaxListingBytes;
    // The free space of the file system that holds a local folder (localfs::FreeSpace).
    std::function<std::pair<std::int64_t, errors::Error>(const std::string&)> FreeSpace;

    std::pair<filesystem::Inode, errors::Error> RemoteInode(const std::string& folder) const;
    std::string remoteURL(const std::string& remotePath) const;
    // Exactly one of the two results is present. matcher may be null (no filter). A batch
    // whose bytes still to write (with SpaceMargin) exceed the local folder's free space is
    // not started: the error then wraps ErrNoSpace (graber/space.h).
    std::pair<std::shared_ptr<Download>, errors::Error> DownloadInode(
        const filesystem::Inode& node, const std::string& remotePath,
        const std::string& localFolder, const glob::Matcher* matcher) const;
};

}  // namespace graber
