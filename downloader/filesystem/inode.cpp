/*
 * Turns a listing tree into diagnostic text, counts its files and hands file visits to the shared
 * walk. The text is built depth first into one output string, with one indent string shared by all
 * levels, so each level must restore the indent before its next sibling is written.
 */
#include "filesystem/inode.h"

#include "filesystem/walk.h"

namespace filesystem {
namespace {

// Appends text, following every line break with the continuation of the enclosing levels.
void appendIndented(std::string& out, std::string_view text, const std::string& indent) {
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += indent;
    }
}

void appendNode(std::string& out, const Inode& node, std::string& indent) {
    out += ' ';
    out += std::to_string(node.Size);
    if (!node.Hash.empty()) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += " - ";
        // The two bytes ab cd print as twelve zeros, then abcd.
        for (std::size_t i = node.Hash.size(); i < 8; ++i)
            out += "00";  // at least 16 digits
        for (std::uint8_t b : node.Hash) {
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
    }
    if (node.Children.empty())
        return;
    appendIndented(out, "\n", indent);
    std::size_t left = node.Children.size();
    for (const auto& [name, child] : node.Children) {
        const bool last = --left == 0;
        appendIndented(out, last ? "└── " : "├── ", indent);
        appendIndented(out, name, indent);
        const std::size_t keep = indent.size();
        // Below the last child there are only blanks; otherwise a bar leads down to the next
        // sibling.
        indent += last ? "   " : "|  ";
        appendNode(out, child, indent);
        indent.resize(keep);
        if (!last)
            appendIndented(out, "\n", indent);
    }
}

}  // namespace

std::int64_t Inode::CountFiles() const noexcept {
    // A node with children is counted as a folder even if IsDir is false; an empty folder adds 0.
    if (isFile())
        return 1;
    std::int64_t n = 0;
    for (const auto& [name, child] : Children)
        n += child.CountFiles();
    return n;
}

std::string Inode::String() const {
    std::string out;
    std::string indent;
    // The root's name is not known here, so the text starts with a space and its size.
    appendNode(out, *this, indent);
    return out;
}

void walkFiles(const Inode& node, const std::string& path,
               const std::function<void(const std::string& path, const Inode& file)>& visit) {
    detail::walk(node, path, visit);
}

}  // namespace filesystem
