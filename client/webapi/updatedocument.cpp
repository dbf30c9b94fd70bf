/*
 * Turns the JSON text into plain values at once and keeps, for a part that cannot be read, the
 * reason in place of the value. parse fills the three parts through readPart, and the getters go
 * through valueOf, which returns the value or throws the stored reason.
 */
#include "webapi/updatedocument.h"

#include <nlohmann/json.hpp>

#include "base/boundedjson.h"

namespace {

using Json = nlohmann::json;

QString jsonText(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace

// Reads one part of the document; a part that is missing or mistyped keeps the reason.
template <typename T, typename Reader>
UpdateDocument::Read<T> UpdateDocument::readPart(Reader&& reader) {
    // at() and get() throw for a missing key or a wrong type; catching that here keeps one bad
    // part from spoiling the others.
    try {
        return reader();
    } catch (const Json::exception& e) {
        return Problem{QString::fromUtf8(e.what())};
    }
}

template <typename T>
const T& UpdateDocument::valueOf(const Read<T>& read) {
    if (const Problem* problem = std::get_if<Problem>(&read))
        throw UpdateDocumentError(problem->text.toStdString());
    return std::get<T>(read);
}

UpdateDocument UpdateDocument::parse(const QByteArray& body) {
    Json document;
    try {
        document = parseBoundedJson<Json>(body);
    } catch (const Json::exception& e) {
        // Callers then need to handle one error type, whether the text is malformed or nested too
        // deep.
        throw UpdateDocumentError(e.what());
    } catch (const JsonTooDeepError& e) {
        throw UpdateDocumentError(e.what());
    }
    UpdateDocument read;
    read.m_version = readPart<Version>([&] {
        const Json& checker = document.at("tarvochecker");
        return Version{jsonText(checker.at("last_version")), jsonText(checker.at("url")),
                       jsonText(checker.at("last_changelog"))};
    });
    read.m_pictoActive =
        readPart<bool>([&] { return document.at("marketing").at("active").get<bool>(); });
    read.m_pictoImageUrl = readPart<QString>([&] {
        // The flag is needed for either picture, so without marketing.active even a valid
        // dashboard picture is unreadable.
        const bool marketing = document.at("marketing").at("active").get<bool>();
        return jsonText(document.at(marketing ? "marketing" : "dashboard").at("img"));
    });
    return read;
}

const UpdateDocument::Version& UpdateDocument::version() const {
    return valueOf(m_version);
}

bool UpdateDocument::pictoActive() const {
    return valueOf(m_pictoActive);
}

const QString& UpdateDocument::pictoImageUrl() const {
    return valueOf(m_pictoImageUrl);
}
