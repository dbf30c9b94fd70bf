/*
 * Reads project ids and file names out of upload addresses and submitted metadata, without keeping
 * state between calls. An address that does not fit gives no value, while unfit metadata throws
 * std::invalid_argument.
 */
#include "uploadaddress.h"

#include <QRegularExpression>

#include <cmath>
#include <stdexcept>

std::optional<qint64> projectIdFromUploadAddress(const QString& address) {
    // Anchored at the end, so only the last path segment counts: "/files/12-a/34-b-c" gives 34,
    // and an address with a trailing slash gives none.
    static const QRegularExpression pattern(QStringLiteral("/([0-9]+)-[^/]+$"));
    const QRegularExpressionMatch match = pattern.match(address);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 id = match.captured(1).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

qint64 submittedProjectId(const nlohmann::ordered_json& metadata) {
    const auto invalid = [] {
        return std::invalid_argument("The upload metadata has no integer project_id");
    };
    if (!metadata.is_object() || !metadata.contains("project_id"))
        throw invalid();
    const nlohmann::ordered_json& value = metadata.at("project_id");
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Below 9e15 a double holds each whole number exactly, so the cast loses nothing: 12.0
        // gives 12, while 12.5 and 1e16 are refused.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e15) {
            return static_cast<qint64>(d);
        }
        throw invalid();
    }
    if (value.is_string()) {
        static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
        const QString text = QString::fromStdString(value.get<std::string>());
        bool ok = false;
        // " +42 " gives 42. Text that does not match, or is too large for qint64, leaves ok false
        // and ends in the throw below.
        const qint64 id = integer.match(text).hasMatch() ? text.trimmed().toLongLong(&ok) : 0;
        if (ok)
            return id;
    }
    throw invalid();
}

QString submittedFilename(const nlohmann::ordered_json& metadata) {
    if (!metadata.is_object() || !metadata.contains("filename") ||
        !metadata.at("filename").is_string()) {
        throw std::invalid_argument("The upload metadata has no text filename");
    }
    return QString::fromStdString(metadata.at("filename").get<std::string>());
}
