#pragma once

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace tus {

// The "Upload-Metadata" header value: "key base64(value)" pairs joined by ",", in the object's
// member order. Text values go as their UTF-8 bytes, null as a key without a value, any other
// value as its JSON text (so the number 4821 travels as "4821").
// Throws std::invalid_argument when metadata is not an object or a key could not be written into
// the header (empty, or holding a blank, a comma, a control or a non-ASCII character).
QByteArray encodeMetadata(const nlohmann::ordered_json& metadata);

}  // namespace tus
