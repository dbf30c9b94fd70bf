#pragma once

#include <QByteArray>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>

// Every JSON text from outside (plugin requests, web API answers, the downloader's progress
// lines) is parsed here. A value nested deeper than kMaxJsonDepth arrays and objects is refused
// before it is built: parsing itself does not recurse, but copying, dumping or comparing a
// value does, one call per level, and 100,000 levels fit in 200 kB. Refused, nothing done with
// a parsed value afterwards goes deeper than the limit.
inline constexpr int kMaxJsonDepth = 128;

// A JSON text nested deeper than kMaxJsonDepth.
class JsonTooDeepError final : public std::runtime_error {
  public:
    JsonTooDeepError();
};

// Reads the whole text without building anything and without recursion. Throws nlohmann's
// parse_error for a text that is not JSON, as parse() would (the error's byte tells where, so an
// unfinished text is told from a wrong one); then JsonTooDeepError for JSON nested too deep.
void checkJsonDepth(const char* begin, const char* end);

// nlohmann's parse() behind checkJsonDepth.
template <class Json = nlohmann::ordered_json>
Json parseBoundedJson(const char* begin, const char* end) {
    checkJsonDepth(begin, end);
    return Json::parse(begin, end);
}
template <class Json = nlohmann::ordered_json>
Json parseBoundedJson(const QByteArray& text) {
    return parseBoundedJson<Json>(text.constData(), text.constData() + text.size());
}
