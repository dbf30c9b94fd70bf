#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

// The project id that an upload address ends with: "/", decimal digits, "-" and a name without
// "/" (".../files/4821-a1b2c3" gives 4821). None for an address of another form.
std::optional<qint64> projectIdFromUploadAddress(const QString& address);

// The validation metadata's project_id read as an integer (a JSON integer or a text of decimal
// digits). Throws std::invalid_argument when it is missing or not an integer.
qint64 submittedProjectId(const nlohmann::ordered_json& metadata);

// The validation metadata's filename. Throws std::invalid_argument when it is missing or no text.
QString submittedFilename(const nlohmann::ordered_json& metadata);
