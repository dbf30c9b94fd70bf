/*
 * Quotes text for messages by walking it one code point at a time. decode reports the character
 * and its width in bytes, isPrint decides whether those bytes are copied unchanged, and appendHex
 * writes the numeric escapes. Malformed bytes are escaped singly, so any input gives a result and
 * the loop advances at least one byte per round.
 */
#include "cmd/graber/go_quote.h"

#include <array>
#include <cstdint>

namespace cli {
namespace {

// Lies above 0x10FFFF, the last code point, so it cannot be mistaken for a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence; kInvalid (width 1) for malformed input, overlongs and surrogates.
char32_t decode(std::string_view s, std::size_t& width) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    // Stays 1 on the failing returns below, so the caller skips one byte and tries again at the
    // next. s must not be empty.
    width = 1;
    if (b0 < 0x80)
        return b0;
    std::size_t n = 0;
    char32_t r = 0;
    // The smallest code point that needs a sequence of this length. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, r = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, r = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, r = b0 & 0x07, min = 0x10000;
    } else {
        return kInvalid;
    }
    if (s.size() < n)
        return kInvalid;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return kInvalid;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
        r = (r << 6) | (b & 0x3F);
    }
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))
        return kInvalid;
    width = n;
    return r;
}

// Go prints letters, marks, numbers, punctuation, symbols and the ASCII blank; this rejects
// the controls, format characters and separators a user could meet in an option value.
bool isPrint(char32_t r) {
    if (r < 0x80)
        return r >= 0x20 && r < 0x7F;
    if (r < 0xA0 || r == 0xA0 || r == 0xAD)
        return false;
    if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F))
        return false;
    if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF)
        return false;
    // The mask ignores the plane, so the last two code points of every plane match, such as 0xFFFF
    // and 0x1FFFE.
    if ((r >= 0xFFF9 && r <= 0xFFFB) || (r & 0xFFFE) == 0xFFFE)
        return false;
    if (r >= 0xE000 && r <= 0xF8FF)
        return false;    // private use
    return r < 0xF0000;  // supplementary private use areas
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    // Starts at the highest digit and keeps leading zeros: 0xAD with four digits gives "00ad".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

}  // namespace

std::string GoQuote(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        std::size_t width = 1;
        const char32_t r = decode(text, width);
        if (r == kInvalid) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
        } else if (r == '"' || r == '\\') {
            // Tested before isPrint, since both characters are printable and would otherwise go
            // out without a backslash.
            out += '\\';
            out += static_cast<char>(r);
        } else if (isPrint(r)) {
            out.append(text.substr(0, width));
        } else {
            switch (r) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (r < 0x20 || r == 0x7F) {
                        out += "\\x";
                        appendHex(out, r, 2);
                    } else if (r < 0x10000) {
                        out += "\\u";
                        appendHex(out, r, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, r, 8);
                    }
            }
        }
        text.remove_prefix(width);
    }
    out += '"';
    return out;
}

}  // namespace cli
