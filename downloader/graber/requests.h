#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "filesystem/inode.h"
#include "graber/transfer.h"

// Transfer orders for the files that the comparison found missing.
namespace graber {

// The orders for the missing files below baseURL. Files whose address cannot be used are left
// out; their errors come back as an aggregate. A file that the comparison could not clear out of
// the way gets an order that fails at once with that error.
std::pair<std::vector<Request>, errors::Error> makeRequests(
    const std::vector<filesystem::Missing>& missing, const std::string& baseURL,
    const std::string& authorization, bool removeMismatch);

// The integrity check of a downloaded file: its sampled hash against the listing, removing a
// mismatch when removeMismatch is set.
std::function<errors::Error(const Transfer&)> afterCopy(filesystem::Missing missing,
                                                        bool removeMismatch);

}  // namespace graber
