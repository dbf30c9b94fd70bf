#include "scenename.h"

#include <QVector>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool isAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool isSeparator(char32_t c) {
    return c == '_' || c == '-';
}

// One "_" per code point that is not allowed, so a surrogate pair counts once.
std::string replaceDisallowed(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        out.push_back(isAsciiLetter(c) || isAsciiDigit(c) || isSeparator(c) ? static_cast<char>(c)
                                                                            : '_');
    }
    return out;
}

// How telling a character is: digits 1, letters their position in the word, separators 3,
// or 10 when leading or doubled. 0 later marks a removed character.
std::vector<int> weigh(const std::string& name) {
    std::vector<int> weights;
    weights.reserve(name.size());
    int wordPosition = 0;
    char previous = '\0';
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (isAsciiDigit(static_cast<unsigned char>(c))) {
            weights.push_back(1);
            wordPosition = 0;
        } else if (isSeparator(static_cast<unsigned char>(c))) {
            weights.push_back(i == 0 || isSeparator(static_cast<unsigned char>(previous)) ? 10 : 3);
            wordPosition = 0;
        } else {
            weights.push_back(++wordPosition);
        }
        previous = c;
    }
    return weights;
}

// Zeroes whole weight classes, heaviest first, until few enough characters are left;
// digits and first letters (weight 1) are never removed.
void removeLeastTelling(std::vector<int>& weights, size_t maxChars) {
    for (;;) {
        const auto kept = static_cast<size_t>(
            std::count_if(weights.begin(), weights.end(), [](int w) { return w != 0; }));
        if (kept <= maxChars)
            return;
        const int highest = *std::max_element(weights.begin(), weights.end());
        if (highest <= 1)
            return;
        std::replace(weights.begin(), weights.end(), highest, 0);
    }
}

// Walks from the right, keeping surviving characters, until the untouched beginning of the
// name fits in front of what has been kept.
std::string rebuild(const std::string& name, const std::vector<int>& weights, size_t maxChars) {
    std::string tail;
    for (size_t i = name.size(); i-- > 0;) {
        if (i + 1 + tail.size() <= maxChars)
            return name.substr(0, i + 1) + tail;
        if (weights[i] != 0)
            tail.insert(tail.begin(), name[i]);
    }
    return tail;
}

}  // namespace

QString shortenSceneName(const QString& text, int maxChars) {
    const size_t limit = static_cast<size_t>(std::max(maxChars, 0));
    const std::string name = replaceDisallowed(text);
    if (name.size() <= limit)
        return QString::fromLatin1(name.data(), static_cast<int>(name.size()));

    std::vector<int> weights = weigh(name);
    removeLeastTelling(weights, limit);
    std::string result = rebuild(name, weights, limit);
    if (result.size() > limit) {
        const size_t head = limit / 2;
        result = result.substr(0, head) + result.substr(result.size() - (limit - head));
    }
    return QString::fromLatin1(result.data(), static_cast<int>(result.size()));
}
