/*
 * Turns command-line arguments into typed variables supplied by the caller. Registering an option
 * writes its default through the target pointer and records kind, help and default text under the
 * name. Parse then walks the arguments from the front, looks up each name, lets set convert the
 * text and store it, and removes what it consumed so that the positional arguments remain. A
 * failure passes through fail, which keeps the message and the usage text for the caller to print.
 * Options have to be registered before Parse, because an unknown name ends parsing.
 */
#include "cmd/graber/flags.h"

#include <limits>

#include "cmd/graber/go_quote.h"

namespace cli {
namespace {

// Sets bit 0x20, so 'X' becomes 'x' while digits and lower-case letters stay the same. Other
// characters may change ('_' becomes 0x7F), but only ASCII letters can give a result from 'a' to
// 'z'.
constexpr char lower(char c) {
    return static_cast<char>(c | ('x' - 'X'));
}

// Underscores may only separate digits (or follow a base prefix).
bool underscoreOK(std::string_view s) {
    // Holds the class of the previous character: '^' at the start, '0' for a digit or base prefix,
    // '_' for an underscore, '!' for anything else.
    char saw = '^';
    std::size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+'))
        s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0' &&
        (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
        i = 2;
        // The prefix counts as a digit, which is why "0x_1F" passes.
        saw = '0';
        hex = lower(s[1]) == 'x';
    }
    for (; i < s.size(); ++i) {
        if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
            saw = '0';
            continue;
        }
        if (s[i] == '_') {
            if (saw != '0')
                return false;
            saw = '_';
            continue;
        }
        if (saw == '_')
            return false;
        saw = '!';
    }
    // A trailing underscore, as in "1_", has no digit after it and is refused.
    return saw != '_';
}

// Reads an unsigned number whose base follows from its prefix; the caller has already removed the
// sign. out is written only on success.
NumError parseUint(std::string_view s, std::uint64_t& out) {
    if (s.empty())
        return NumError::Syntax;
    const std::string_view whole = s;
    unsigned base = 10;
    if (s[0] == '0') {
        // Three characters are required so that a digit can follow the prefix. A bare "0x" falls
        // to the octal branch, where 'x' has the value 33 and gives Syntax.
        if (s.size() >= 3 && lower(s[1]) == 'b') {
            base = 2, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'o') {
            base = 8, s.remove_prefix(2);
        } else if (s.size() >= 3 && lower(s[1]) == 'x') {
            base = 16, s.remove_prefix(2);
        } else {
            // A plain leading zero means octal: "0755" is 493 and "08" is a syntax error. For "0"
            // nothing is left to loop over and the result stays 0.
            base = 8, s.remove_prefix(1);
        }
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The smallest n for which n * base no longer fits in 64 bits; for base 10 it is
    // 1844674407370955162. Testing against it before multiplying avoids a silent wrap.
    const std::uint64_t cutoff = kMax / base + 1;
    std::uint64_t n = 0;
    bool underscores = false;
    for (const char c : s) {
        unsigned d = 0;
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lower(c) >= 'a' && lower(c) <= 'z') {
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return NumError::Syntax;
        }
        if (d >= base)
            return NumError::Syntax;
        if (n >= cutoff)
            return NumError::Range;
        n *= base;
        const std::uint64_t next = n + d;
        // The product can fit while the added digit wraps: 18446744073709551610 + 6 becomes 0,
        // which is less than n.
        if (next < n)
            return NumError::Range;
        n = next;
    }
    // The loop skipped underscores without looking at their position. The check needs the text
    // with its prefix, so it uses whole rather than the shortened s.
    if (underscores && !underscoreOK(whole))
        return NumError::Syntax;
    out = n;
    return NumError::None;
}

}  // namespace

NumError ParseGoInt(std::string_view text, std::int64_t& out) {
    if (text.empty())
        return NumError::Syntax;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    if (const NumError e = parseUint(text, magnitude); e != NumError::None)
        return e;
    // 2^63 is one more than the largest positive value but exactly the magnitude of the smallest
    // negative one, so the two signs need different comparisons.
    constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
    if (!negative && magnitude >= kCutoff)
        return NumError::Range;
    if (negative && magnitude > kCutoff)
        return NumError::Range;
    // Negating in unsigned arithmetic also works for 2^63, where negating a signed value would
    // overflow.
    out =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return NumError::None;
}

// Accepts just these spellings, so "yes" and "tRUE" fail. On failure out keeps its value.
bool ParseGoBool(std::string_view text, bool& out) {
    for (const std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == t)
            return out = true, true;
    }
    for (const std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == f)
            return out = false, true;
    }
    return false;
}

// Defining a name again replaces the earlier entry; the earlier target keeps its default but is no
// longer written by Parse.
void FlagSet::define(const std::string& name, Flag flag) {
    m_formal.insert_or_assign(name, flag);
}

void FlagSet::String(const std::string& name, std::string* target, std::string defaultValue,
                     std::string usage) {
    *target = defaultValue;
    // The target was assigned first because the default is moved away here to become the text
    // shown in the listing.
    define(name, {Kind::String, std::move(usage), std::move(defaultValue), target});
}

void FlagSet::Int(const std::string& name, std::int64_t* target, std::int64_t defaultValue,
                  std::string usage) {
    *target = defaultValue;
    define(name, {Kind::Int, std::move(usage), std::to_string(defaultValue), target});
}

void FlagSet::Bool(const std::string& name, bool* target, bool defaultValue, std::string usage) {
    *target = defaultValue;
    define(name, {Kind::Bool, std::move(usage), defaultValue ? "true" : "false", target});
}

// The target has no type of its own, so the cast relies on kind matching it, as String, Int and
// Bool arrange. A value that fails to convert leaves the target unchanged.
std::string FlagSet::set(const Flag& flag, std::string_view value) {
    switch (flag.kind) {
        case Kind::String:
            *static_cast<std::string*>(flag.target) = value;
            return {};
        case Kind::Int: {
            std::int64_t n = 0;
            switch (ParseGoInt(value, n)) {
                case NumError::None:
                    *static_cast<std::int64_t*>(flag.target) = n;
                    return {};
                case NumError::Syntax:
                    return "parse error";
                case NumError::Range:
                    return "value out of range";
            }
            return "parse error";
        }
        case Kind::Bool:
            if (!ParseGoBool(value, *static_cast<bool*>(flag.target)))
                return "parse error";
            return {};
    }
    return {};
}

FlagSet::Outcome FlagSet::fail(std::string message) {
    m_diagnostic = std::move(message) + "\n" + Usage();
    return Outcome::Failed;
}

// Targets are not reset here: an option absent from args keeps what its target already holds.
// Options before a failing one have already been stored.
FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
    m_args = args;
    m_actual.clear();
    m_diagnostic.clear();
    auto next = m_args.begin();
    while (next != m_args.end()) {
        // A copy, because the erase below shifts the elements while the message still needs the
        // original text.
        const std::string s = *next;
        // A lone "-" or an empty argument is positional and ends the options.
        if (s.size() < 2 || s[0] != '-')
            break;
        std::size_t dashes = 1;
        if (s[1] == '-') {
            dashes = 2;
            if (s.size() == 2) {  // "--" ends the options
                ++next;
                break;
            }
        }
        std::string name = s.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            // next has not moved yet, so the malformed argument stays first in Args(). The later
            // failures drop the offending option as well.
            m_args.erase(m_args.begin(), next);
            return fail("bad flag syntax: " + s);
        }
        ++next;
        bool hasValue = false;
        std::string value;
        // Splits at the first '=' only: "-filter=a=b" gives the value "a=b", and "-filter=" gives
        // an empty value that still counts as given.
        if (const auto eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const auto found = m_formal.find(name);
        if (found == m_formal.end()) {
            m_args.erase(m_args.begin(), next);
            // Reached only when the name is not registered, so a program may define its own "h" or
            // "help".
            if (name == "help" || name == "h") {
                m_diagnostic = Usage();
                return Outcome::Help;
            }
            return fail("flag provided but not defined: -" + name);
        }
        const Flag& flag = found->second;
        if (flag.kind == Kind::Bool) {
            if (const std::string err = set(flag, hasValue ? value : "true"); !err.empty()) {
                m_args.erase(m_args.begin(), next);
                return fail("invalid boolean value " + GoQuote(value) + " for -" + name + ": " +
                            err);
            }
        } else {
            // The next argument is taken whatever it looks like: "-parallel -1" reads -1, and even
            // "--" would be used as the value.
            if (!hasValue && next != m_args.end()) {
                value = *next++;
                hasValue = true;
            }
            if (!hasValue) {
                m_args.erase(m_args.begin(), next);
                return fail("flag needs an argument: -" + name);
            }
            if (const std::string err = set(flag, value); !err.empty()) {
                m_args.erase(m_args.begin(), next);
                return fail("invalid value " + GoQuote(value) + " for flag -" + name + ": " + err);
            }
        }
        // Recorded only after the value was stored, so IsSet does not report an option whose value
        // was refused.
        m_actual.insert(name);
    }
    m_args.erase(m_args.begin(), next);
    return Outcome::Parsed;
}

std::string FlagSet::Usage() const {
    return "Usage of " + m_program + ":\n" + Defaults();
}

std::string FlagSet::Defaults() const {
    std::string out;
    for (const auto& [name, flag] : m_formal) {
        std::string entry = "  -" + name;
        if (flag.kind == Kind::String)
            entry += " string";
        if (flag.kind == Kind::Int)
            entry += " int";
        // A one-letter boolean keeps its help on the same line.
        entry += entry.size() <= 4 ? "\t" : "\n    \t";
        // A line break inside the help text is followed by the same indent, which keeps
        // continuation lines in the help column.
        for (const char c : flag.usage) {
            entry += c;
            if (c == '\n')
                entry += "    \t";
        }
        // A default equal to the zero value of its kind is left out: 4 prints " (default 4)",
        // while 0, false and an empty string print nothing.
        const bool isZero = flag.kind == Kind::String ? flag.defaultText.empty()
                            : flag.kind == Kind::Int  ? flag.defaultText == "0"
                                                      : flag.defaultText == "false";
        if (!isZero) {
            entry += " (default ";
            entry += flag.kind == Kind::String ? GoQuote(flag.defaultText) : flag.defaultText;
            entry += ')';
        }
        out += entry + "\n";
    }
    return out;
}

}  // namespace cli
