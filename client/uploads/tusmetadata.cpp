/*
 * Turns a JSON object into a single tus header value, checking each key before its pair is built,
 * so a bad key throws and no partial value is returned.
 */
#include "tusmetadata.h"

#include <QList>

#include <algorithm>
#include <stdexcept>

namespace tus {
namespace {

bool isHeaderSafeKey(const std::string& key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != ',';
    });
}

}  // namespace

QByteArray encodeMetadata(const nlohmann::ordered_json& metadata) {
    if (!metadata.is_object()) {
        throw std::invalid_argument("The upload metadata must be a JSON object");
    }
    QList<QByteArray> pairs;
    for (const auto& [key, value] : metadata.items()) {
        if (!isHeaderSafeKey(key)) {
            throw std::invalid_argument("The upload metadata key \"" + key +
                                        "\" cannot be sent in a tus header");
        }
        QByteArray pair = QByteArray::fromStdString(key);
        if (!value.is_null()) {
            // dump() would put quotes around a string, so text is taken as it is; 4800 and "4800"
            // therefore both travel as NDgwMA==.
            const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
            pair += ' ' + QByteArray::fromStdString(text).toBase64();
        }
        pairs.append(pair);
    }
    return pairs.join(',');
}

}  // namespace tus
