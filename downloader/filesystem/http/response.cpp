#include "filesystem/http/response.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "filesystem/http/base64.h"

namespace filesystem::http {
namespace {

using json = nlohmann::json;
using errors::Error;

// Real folders nest a few dozen levels at most; the limit keeps the recursive parts of
// the model (destruction, copies, String) far from the stack's end.
constexpr std::size_t kMaxDepth = 1000;

bool keyIs(std::string_view key, std::string_view lower) noexcept {
    if (key.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// Builds the listing straight from the parser's events: no document in between, the
// keys matched without regard to case, everything unknown skipped.
class ListingReader {
  public:
    explicit ListingReader(Response& out) : m_out(out) {}

    const Error& error() const { return m_err; }

    bool null() { return valueDone(); }  // a null leaves its field as it was

    bool skipping() const noexcept { return m_skip || m_next == Slot::Skip; }

    bool boolean(bool v) {
        if (skipping())
            return valueDone();
        if (m_next == Slot::IsDir) {
            top().node->IsDir = v;
            return valueDone();
        }
        return wrongKind("a boolean");
    }

    bool number_integer(json::number_integer_t v) {
        if (skipping())
            return valueDone();
        if (m_next != Slot::Size)
            return wrongKind("a number");
        if (v < 0)
            return fail(fieldPath() + " must not be negative");
        top().node->Size = v;
        return valueDone();
    }

    bool number_unsigned(json::number_unsigned_t v) {
        if (skipping())
            return valueDone();
        if (m_next != Slot::Size)
            return wrongKind("a number");
        if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(fieldPath() + " is out of range");
        }
        top().node->Size = static_cast<std::int64_t>(v);
        return valueDone();
    }

    bool number_float(json::number_float_t, const json::string_t&) {
        if (skipping())
            return valueDone();
        if (m_next == Slot::Size)
            return fail(fieldPath() + " must be a whole number");
        return wrongKind("a number");
    }

    bool string(json::string_t& v) {
        if (skipping())
            return valueDone();
        if (m_next == Slot::Hasher) {
            m_out.Hasher = std::move(v);
            return valueDone();
        }
        if (m_next == Slot::Hash) {
            Bytes& hash = top().node->Hash;
            std::size_t badAt = 0;
            if (!decodeBase64(v, hash, badAt)) {
                return fail(fieldPath() + ": illegal base64 data at input byte " +
                            std::to_string(badAt));
            }
            return valueDone();
        }
        return wrongKind("a string");
    }

    bool binary(json::binary_t&) { return skipping() ? valueDone() : wrongKind("binary data"); }

    bool start_object(std::size_t) {
        if (m_skip) {
            ++m_skip;
            return true;
        }
        switch (m_next) {
            case Slot::Top:
                m_frames.push_back({Frame::Response, nullptr, nullptr});
                break;
            case Slot::Content:
                return enterNode(&m_out.Content, nullptr);
            case Slot::Child: {
                auto [it, inserted] = top().node->Children.try_emplace(std::move(m_childName));
                if (!inserted)
                    it->second = Inode{};  // a repeated name: the last one wins
                return enterNode(&it->second, &it->first);
            }
            case Slot::Children:
                m_frames.push_back({Frame::Children, top().node, nullptr});
                break;
            case Slot::Skip:
                m_skip = 1;
                break;
            default:
                return wrongKind("an object");
        }
        m_next = Slot::Key;
        return true;
    }

    bool key(json::string_t& k) {
        if (m_skip)
            return true;
        switch (top().kind) {
            case Frame::Response:
                m_next = keyIs(k, "hasher")    ? Slot::Hasher
                         : keyIs(k, "content") ? Slot::Content
                                               : Slot::Skip;
                break;
            case Frame::Node:
                m_next = keyIs(k, "isdir")      ? Slot::IsDir
                         : keyIs(k, "size")     ? Slot::Size
                         : keyIs(k, "hash")     ? Slot::Hash
                         : keyIs(k, "children") ? Slot::Children
                                                : Slot::Skip;
                break;
            case Frame::Children:
                m_childName = std::move(k);
                m_next = Slot::Child;
                break;
        }
        return true;
    }

    bool end_object() {
        if (m_skip)
            return leaveSkipped();
        if (m_frames.back().kind == Frame::Node)
            --m_depth;
        m_frames.pop_back();
        return valueDone();
    }

    bool start_array(std::size_t) {
        if (m_skip || m_next == Slot::Skip) {
            ++m_skip;
            return true;
        }
        return wrongKind("an array");
    }

    bool end_array() { return leaveSkipped(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        // "[json.exception.parse_error.101] parse error at ...": keep the readable part.
        if (const auto end = what.find("] "); what.starts_with("[json.") && end != what.npos) {
            what.erase(0, end + 2);
        }
        return fail(what);
    }

  private:
    enum class Slot { Top, Key, Hasher, Content, IsDir, Size, Hash, Children, Child, Skip };
    struct Frame {
        enum Kind { Response, Node, Children } kind;
        Inode* node;
        const std::string* name;  // of a node below the root, for messages
    };

    Frame& top() { return m_frames.back(); }

    bool enterNode(Inode* node, const std::string* name) {
        if (++m_depth > kMaxDepth) {
            return fail("folders nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
        m_frames.push_back({Frame::Node, node, name});
        m_next = Slot::Key;
        return true;
    }

    bool leaveSkipped() {
        if (--m_skip == 0)
            return valueDone();
        return true;
    }

    bool valueDone() {
        if (!m_skip)
            m_next = Slot::Key;
        return true;
    }

    // Where in the tree the reader is: "content/Images/frame.png".
    std::string nodePath() const {
        std::string p;
        for (const Frame& f : m_frames) {
            if (f.kind != Frame::Node)
                continue;
            if (!f.name) {
                p = "content";
            } else {
                p += '/';
                p += *f.name;
            }
        }
        return p;
    }

    static const char* slotName(Slot s) {
        switch (s) {
            case Slot::Hasher:
                return "hasher";
            case Slot::Content:
                return "content";
            case Slot::IsDir:
                return "isDir";
            case Slot::Size:
                return "size";
            case Slot::Hash:
                return "hash";
            case Slot::Children:
                return "children";
            default:
                return "";
        }
    }

    std::string fieldPath() const {
        const std::string where = nodePath();
        return (where.empty() ? std::string() : where + ": ") + "\"" + slotName(m_next) + "\"";
    }

    bool wrongKind(const char* got) {
        std::string expected;
        switch (m_next) {
            case Slot::Top:
                return fail(std::string("the listing must be an object, not ") + got);
            case Slot::Child: {
                const std::string where = nodePath();
                return fail(where + "/" + m_childName + " must be an object, not " + got);
            }
            case Slot::Hasher:
            case Slot::Hash:
                expected = "a string";
                break;
            case Slot::IsDir:
                expected = "a boolean";
                break;
            case Slot::Size:
                expected = "a number";
                break;
            default:
                expected = "an object";
                break;
        }
        return fail(fieldPath() + " must be " + expected + ", not " + got);
    }

    bool fail(std::string text) {
        if (!m_err)
            m_err = Error::New("invalid listing: " + std::move(text));
        return false;
    }

    Response& m_out;
    Error m_err;
    std::vector<Frame> m_frames;
    Slot m_next = Slot::Top;
    std::string m_childName;
    std::size_t m_depth = 0;
    std::size_t m_skip = 0;  // nesting level inside a value that is being skipped
};

}  // namespace

errors::Error Decode(std::string_view body, Response& out) {
    Response listing;
    ListingReader reader(listing);
    // Not strict: the first JSON value is read and whatever follows it is ignored.
    const bool ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json,
                                    /*strict=*/false);
    if (!ok || reader.error()) {
        return reader.error() ? reader.error() : Error::New("invalid listing");
    }
    out = std::move(listing);
    return {};
}

}  // namespace filesystem::http
