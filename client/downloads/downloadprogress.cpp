#include "downloads/downloadprogress.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "graberprotocol.h"

namespace {

const nlohmann::ordered_json& number(const nlohmann::ordered_json& record, const char* name) {
    if (!record.is_object())
        throw std::invalid_argument("a progress record is not an object");
    const auto found = record.find(name);
    if (found == record.end() || !found->is_number())
        throw std::invalid_argument(std::string("the progress record has no number \"") + name +
                                    "\"");
    return *found;
}

}  // namespace

DownloadProgress DownloadProgress::fromJson(const nlohmann::ordered_json& record) {
    using namespace graberprotocol;
    DownloadProgress progress;
    // Compared as the line wrote them, so that large byte counts compare exactly.
    progress.complete = number(record, kBytesCompleted) == number(record, kBytesExpected);
    progress.bytesCompleted = number(record, kBytesCompleted).get<std::int64_t>();
    if (!progress.complete)
        progress.bytesPerSecondSinceStart = number(record, kBytesPerSecondSinceStart).get<double>();
    return progress;
}
