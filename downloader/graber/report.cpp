#include "graber/report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace graber {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A listed name split around its frame number.
struct Numbered {
    std::string folder;  // "Images/camera1/", or empty
    std::string prefix;
    std::string suffix;
    std::string digits;
};

bool splitNumber(std::string_view path, Numbered& out) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    const std::string_view name = path.substr(folder.size());
    // Digits of the extension (.mp4) are no frame number.
    const std::size_t dot = name.rfind('.');
    std::size_t end = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    while (end > 0 && !isDigit(name[end - 1]))
        --end;
    if (end == 0)
        return false;
    std::size_t start = end;
    while (start > 0 && isDigit(name[start - 1]))
        --start;
    // Longer numbers are dates, ids or hashes, and would not fit.
    if (end - start > 9)
        return false;
    out.folder = folder;
    out.prefix = name.substr(0, start);
    out.suffix = name.substr(end);
    out.digits = name.substr(start, end - start);
    return true;
}

bool padded(const std::string& digits) {
    return digits.size() > 1 && digits.front() == '0';
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

std::vector<Sequence> FindSequences(const std::vector<std::string>& paths) {
    using Key = std::tuple<std::string, std::string, std::string>;  // folder, prefix, suffix
    std::map<Key, std::vector<std::string>> groups;
    Numbered n;
    for (const std::string& path : paths) {
        if (splitNumber(path, n))
            groups[{n.folder, n.prefix, n.suffix}].push_back(n.digits);
    }
    std::vector<Sequence> sequences;
    for (const auto& [key, numbers] : groups) {
        if (numbers.size() < 3)
            continue;
        std::set<std::size_t> widths;  // of the padded numbers
        for (const std::string& digits : numbers) {
            if (padded(digits))
                widths.insert(digits.size());
        }
        // Width 0: unpadded numbers (8, 9, 10).
        std::map<std::size_t, std::set<std::int64_t>> byWidth;
        for (const std::string& digits : numbers) {
            std::size_t width = 0;
            if (padded(digits)) {
                width = digits.size();
            } else {
                auto wider = widths.upper_bound(digits.size());
                if (wider != widths.begin())
                    width = *std::prev(wider);
            }
            byWidth[width].insert(std::stoll(digits));
        }
        for (const auto& [width, frames] : byWidth) {
            if (frames.size() < 3)
                continue;
            Sequence s;
            const auto& [folder, prefix, suffix] = key;
            s.Name = folder + prefix + std::string(std::max<std::size_t>(width, 1), '#') + suffix;
            s.First = *frames.begin();
            s.Last = *frames.rbegin();
            s.Frames = static_cast<std::int64_t>(frames.size());
            std::int64_t expected = s.First;
            for (const std::int64_t frame : frames) {
                if (frame > expected)
                    s.Missing.emplace_back(expected, frame - 1);
                expected = frame + 1;
            }
            sequences.push_back(std::move(s));
        }
    }
    std::sort(sequences.begin(), sequences.end(),
              [](const Sequence& a, const Sequence& b) { return a.Name < b.Name; });
    return sequences;
}

std::string RangesText(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    std::string text;
    for (const auto& [from, to] : ranges) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(from);
        if (to != from)
            text += "\u2013" + std::to_string(to);
    }
    return text;
}

std::string ReportJSON(const Report& report) {
    // A sequence with gaps everywhere must not make the line unbounded.
    constexpr std::size_t kMaxRanges = 50;
    constexpr std::size_t kMaxFailed = 20;
    std::string json =
        "{\"Folder\":" + jsonString(report.Folder) + ",\"Files\":" + std::to_string(report.Files) +
        ",\"FilesVerified\":" + std::to_string(report.FilesVerified) +
        ",\"Bytes\":" + std::to_string(report.Bytes) +
        ",\"BytesVerified\":" + std::to_string(report.BytesVerified) + ",\"FailedCheck\":[";
    for (std::size_t i = 0; i < report.FailedCheck.size() && i < kMaxFailed; ++i)
        json += (i ? "," : "") + jsonString(report.FailedCheck[i]);
    json += "],\"Sequences\":[";
    for (std::size_t i = 0; i < report.Sequences.size(); ++i) {
        const Sequence& s = report.Sequences[i];
        std::int64_t missing = 0;
        for (const auto& [from, to] : s.Missing)
            missing += to - from + 1;
        std::vector<std::pair<std::int64_t, std::int64_t>> shown(
            s.Missing.begin(),
            s.Missing.begin() + static_cast<long>(std::min(kMaxRanges, s.Missing.size())));
        std::string ranges = RangesText(shown);
        if (shown.size() < s.Missing.size())
            ranges += ", \u2026";
        json += std::string(i ? "," : "") + "{\"Name\":" + jsonString(s.Name) +
                ",\"First\":" + std::to_string(s.First) + ",\"Last\":" + std::to_string(s.Last) +
                ",\"Frames\":" + std::to_string(s.Frames) +
                ",\"MissingFrames\":" + std::to_string(missing) +
                ",\"Missing\":" + jsonString(ranges) + "}";
    }
    return json + "]}";
}

}  // namespace graber
