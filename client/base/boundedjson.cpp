#include "base/boundedjson.h"

#include <string>

namespace {

// Counts the open arrays and objects. It reads on past the limit, so that a text that is both
// too deep and not finished (a request still arriving) is reported as unfinished.
class DepthCounter final {
  public:
    using Json = nlohmann::json;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool key(Json::string_t&) { return true; }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    bool tooDeep() const { return m_deepest > kMaxJsonDepth; }

  private:
    bool open() {
        if (++m_depth > m_deepest)
            m_deepest = m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    int m_deepest = 0;
};

}  // namespace

JsonTooDeepError::JsonTooDeepError()
    : std::runtime_error("The JSON is nested deeper than " + std::to_string(kMaxJsonDepth) +
                         " levels of arrays and objects") {}

void checkJsonDepth(const char* begin, const char* end) {
    DepthCounter counter;
    nlohmann::json::sax_parse(begin, end, &counter);
    if (counter.tooDeep())
        throw JsonTooDeepError();
}
