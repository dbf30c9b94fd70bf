#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "filesystem/inode.h"

namespace filesystem::http {

// Standard Base64 with "=" padding, as the listings carry hashes. Line breaks are
// skipped; any other stray byte, a misplaced "=" or a missing one is an error whose
// position (in text) lands in badAt.
inline bool decodeBase64(std::string_view text, Bytes& out, std::size_t& badAt) {
    static constexpr auto kValues = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) {
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        }
        return t;
    }();
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int filled = 0;   // characters of the current group, padding included
    int padding = 0;  // "=" seen in the current group
    bool ended = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n')
            continue;
        if (ended) {
            badAt = i;
            return false;
        }
        if (c == '=') {
            if (filled < 2) {
                badAt = i;
                return false;
            }
            ++padding;
        } else {
            const std::int8_t v = kValues[static_cast<unsigned char>(c)];
            if (v < 0 || padding > 0) {
                badAt = i;
                return false;
            }
            group = group << 6 | static_cast<std::uint32_t>(v);
        }
        if (++filled < 4)
            continue;
        group <<= 6 * padding;
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
        ended = padding > 0;
        group = 0;
        filled = 0;
        padding = 0;
    }
    if (filled != 0) {
        badAt = text.size();
        return false;
    }
    return true;
}

}  // namespace filesystem::http
