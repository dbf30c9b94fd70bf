#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Command-line options with the rules of Go's flag package, which the desktop client and
// scripts were written against: "-name" or "--name"; "-name=value" or "-name value";
// a boolean is given alone or as "-name=value", never with a separate value argument;
// parsing stops at the first argument that is not an option, or after "--".
class FlagSet {
  public:
    enum class Outcome {
        Parsed,
        Help,    // "-h" / "-help": print Diagnostic(), exit 0
        Failed,  // undefined option or unreadable value: print Diagnostic(), exit 2
    };

    explicit FlagSet(std::string program) : m_program(std::move(program)) {}

    // The targets receive their defaults at once and must outlive the set.
    void String(const std::string& name, std::string* target, std::string defaultValue,
                std::string usage);
    void Int(const std::string& name, std::int64_t* target, std::int64_t defaultValue,
             std::string usage);
    void Bool(const std::string& name, bool* target, bool defaultValue, std::string usage);

    Outcome Parse(const std::vector<std::string>& args);

    // The arguments left after the options.
    const std::vector<std::string>& Args() const { return m_args; }
    // True when the option was given on the command line (even with its default value).
    bool IsSet(const std::string& name) const { return m_actual.count(name) != 0; }
    // After Help or Failed: the parser's message (if any) and the usage, as Go prints them.
    const std::string& Diagnostic() const { return m_diagnostic; }

    // "Usage of <program>:\n" and the listing.
    std::string Usage() const;
    // The options listing, one entry per option in name order.
    std::string Defaults() const;

  private:
    enum class Kind { String, Int, Bool };
    struct Flag {
        Kind kind;
        std::string usage;
        std::string defaultText;
        void* target;
    };

    void define(const std::string& name, Flag flag);
    // Returns the error text of the value ("parse error", "value out of range") or empty.
    static std::string set(const Flag& flag, std::string_view value);
    Outcome fail(std::string message);

    std::string m_program;
    std::map<std::string, Flag> m_formal;
    std::set<std::string> m_actual;
    std::vector<std::string> m_args;
    std::string m_diagnostic;
};

// strconv.ParseInt(text, 0, 64) and strconv.ParseBool, with Go's error kinds.
enum class NumError { None, Syntax, Range };
NumError ParseGoInt(std::string_view text, std::int64_t& out);
bool ParseGoBool(std::string_view text, bool& out);

}  // namespace cli
