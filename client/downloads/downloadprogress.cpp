#include "downloads/downloadprogress.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "graberprotocol.h"

namespace {

using Json = nlohmann::ordered_json;

const Json* numberOrNull(const Json& record, const char* name) {
    if (!record.is_object())
        throw std::invalid_argument("a progress record is not an object");
    const auto found = record.find(name);
    return found == record.end() || !found->is_number() ? nullptr : &*found;
}

const Json& number(const Json& record, const char* name) {
    const Json* found = numberOrNull(record, name);
    if (!found)
        throw std::invalid_argument(std::string("the progress record has no number \"") + name +
                                    "\"");
    return *found;
}

qint64 count(const Json* value) {
    if (!value)
        return 0;
    if (value->is_number_unsigned())
        return static_cast<qint64>(std::min<std::uint64_t>(value->get<std::uint64_t>(),
                                                           std::numeric_limits<qint64>::max()));
    if (value->is_number_integer())
        return value->get<qint64>();
    const double number = value->get<double>();
    if (!(number > 0))
        return 0;
    return number >= 9.2e18 ? std::numeric_limits<qint64>::max() : static_cast<qint64>(number);
}

}  // namespace

DownloadProgress DownloadProgress::zeroed() {
    DownloadProgress progress;
    progress.complete = true;
    return progress;
}

DownloadProgress DownloadProgress::fromJson(const Json& record) {
    using namespace graberprotocol;
    DownloadProgress progress;
    const Json& completed = number(record, kBytesCompleted);
    const Json& expected = number(record, kBytesExpected);
    // Compared as the line wrote them, so that large byte counts compare exactly.
    progress.complete = completed == expected;
    progress.bytesCompleted = count(&completed);
    progress.bytesExpected = count(&expected);
    progress.filesExpected = count(numberOrNull(record, kFilesExpected));
    progress.filesCompleted = count(numberOrNull(record, kFilesCompleted));
    if (const Json* rate = numberOrNull(record, kBytesPerSecondSinceStart))
        progress.bytesPerSecondSinceStart = rate->get<double>();
    else if (!progress.complete)
        number(record, kBytesPerSecondSinceStart);  // throws: the rate is what the row shows
    return progress;
}
