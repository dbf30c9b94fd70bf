#include "filesystem/http/response.h"

#include <condition_variable>
#include <deque>
#include <istream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <thread>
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
            std::size_t badAt = 0;
            if (!decodeBase64(v, m_hash, badAt)) {
                return fail(fieldPath() + ": illegal base64 data at input byte " +
                            std::to_string(badAt));
            }
            top().node->Hash.assign(m_hash.data(), m_hash.size());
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
        if (++m_entries > kMaxListingEntries) {
            return tooLarge("more than " + std::to_string(kMaxListingEntries) + " entries");
        }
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

    bool tooLarge(const std::string& what) {
        if (!m_err)
            m_err = Error::New("listing too large: " + what);
        return false;
    }

    Response& m_out;
    Error m_err;
    std::vector<Frame> m_frames;
    Slot m_next = Slot::Top;
    std::string m_childName;
    Bytes m_hash;  // reused for every hash
    std::size_t m_depth = 0;
    std::size_t m_skip = 0;  // nesting level inside a value that is being skipped
    std::int64_t m_entries = 0;
};

// The sizes of the tree's files must add up within 64 bits: every total of a batch is then exact.
Error checkTotalSize(const Inode& root) {
    std::int64_t total = 0;
    std::vector<const Inode*> stack{&root};
    while (!stack.empty()) {
        const Inode* node = stack.back();
        stack.pop_back();
        if (node->isFile()) {
            if (__builtin_add_overflow(total, node->Size, &total)) {
                return Error::New("invalid listing: the file sizes add up to more than " +
                                  std::to_string(std::numeric_limits<std::int64_t>::max()) +
                                  " bytes");
            }
            continue;
        }
        for (const auto& [name, child] : node->Children)
            stack.push_back(&child);
    }
    return {};
}

// The JSON reader keeps the text of the token it is reading, and everything read since the last
// string, number or literal began, in buffers of its own, and copies that text into its error
// messages: one endless value, or an endless run of brackets or blanks, would take memory far
// beyond the listing's limit (a few megabytes of compressed body expand to gigabytes). So blanks
// past the first 64 of a run are left out (they mean nothing), and the text is cut where a value,
// or a run of brackets and blanks between two values, passes 1 MiB. No real listing comes near:
// names are a few hundred bytes at most, and the closing brackets of a listing indented for
// reading and nested a thousand folders deep stay far below.
constexpr std::size_t kMaxBlanks = 64;
constexpr std::size_t kMaxRun = 1 << 20;

class RunGuard {
  public:
    // Appends to out what the reader needs of the next piece of text: all of it but the surplus
    // blanks, up to where a run passes kMaxRun. False once the text is cut (see error()).
    bool filter(std::string_view text, std::string& out) {
        if (m_err)
            return false;
        std::size_t from = 0;  // start of the bytes not yet appended
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            switch (m_state) {
                case State::Between:
                case State::Bare:
                    if (c == '"') {
                        startRun(State::String);
                    } else if (isBlank(c)) {
                        if (m_state == State::Bare)
                            startRun(State::Between);
                        if (++m_blanks > kMaxBlanks) {
                            out.append(text, from, i - from);
                            from = i + 1;
                            continue;
                        }
                    } else if (isBracket(c)) {
                        if (m_state == State::Bare)
                            startRun(State::Between);
                    } else if (m_state == State::Between) {
                        startRun(State::Bare);
                    }
                    if (!isBlank(c))
                        m_blanks = 0;
                    break;
                case State::String:
                    if (c == '\\') {
                        m_state = State::Escape;
                    } else if (c == '"') {
                        startRun(State::Between);
                    }
                    break;
                case State::Escape:
                    m_state = State::String;
                    break;
            }
            if (++m_run > kMaxRun) {
                out.append(text, from, i - from);
                m_err = Error::New(std::string("listing too large: ") + what());
                return false;
            }
        }
        out.append(text, from, text.size() - from);
        return true;
    }
    const Error& error() const { return m_err; }

  private:
    enum class State { Between, String, Escape, Bare };

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isBracket(char c) {
        return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
    }
    void startRun(State state) {
        m_state = state;
        m_run = 0;
        m_blanks = 0;
    }
    const char* what() const {
        switch (m_state) {
            case State::String:
            case State::Escape:
                return "a string longer than 1 MiB";
            case State::Bare:
                return "a number longer than 1 MiB";
            case State::Between:
                break;
        }
        return "more than 1 MiB of brackets between two values";
    }

    State m_state = State::Between;
    std::size_t m_run = 0;     // bytes of the current value or run between values
    std::size_t m_blanks = 0;  // blanks in a row between values
    Error m_err;
};

// The text for the JSON reader, piece by piece, through a RunGuard.
class GuardedText : public std::streambuf {
  public:
    // The guard's error when the reader went on up to the cut; empty when the text was not cut
    // or the reader stopped before the cut for a reason of its own.
    Error cut() const { return m_reachedCut ? m_guard.error() : Error{}; }

  protected:
    // The next piece of the text (valid until the next call); empty at the end.
    virtual std::string_view next() = 0;

    int_type underflow() override {
        m_text.clear();
        while (m_text.empty() && !m_guard.error()) {
            const std::string_view piece = next();
            if (piece.empty())
                return traits_type::eof();
            m_guard.filter(piece, m_text);
        }
        if (m_text.empty()) {
            m_reachedCut = true;
            return traits_type::eof();
        }
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        return traits_type::to_int_type(m_text.front());
    }

  private:
    RunGuard m_guard;
    std::string m_text;  // being read
    bool m_reachedCut = false;
};

// A whole body, in slices.
class WholeText final : public GuardedText {
  public:
    explicit WholeText(std::string_view body) : m_body(body) {}

  protected:
    std::string_view next() override {
        const std::string_view slice = m_body.substr(0, 64 * 1024);
        m_body.remove_prefix(slice.size());
        return slice;
    }

  private:
    std::string_view m_body;
};

// The reader's error (or where the text was cut, when that is what stopped it), or the checks on
// the whole tree.
Error finish(bool parsed, const ListingReader& reader, const Response& listing,
             const GuardedText& text) {
    if (!parsed || reader.error()) {
        if (Error cut = text.cut())
            return cut;
        return reader.error() ? reader.error() : Error::New("invalid listing");
    }
    return checkTotalSize(listing.Content);
}

Error parse(GuardedText& text, Response& listing) {
    ListingReader reader(listing);
    std::istream in(&text);
    // Not strict: the first JSON value is read and whatever follows it is ignored.
    const bool parsed = json::sax_parse(in, &reader, json::input_format_t::json, /*strict=*/false);
    return finish(parsed, reader, listing, text);
}

// The pieces that Feed hands in; the reader's thread waits on it.
class PieceBuffer final : public GuardedText {
  public:
    // Pieces waiting beyond this many bytes make Feed wait.
    static constexpr std::size_t kAhead = 1 << 20;

    bool push(std::string_view piece) {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [this] { return m_queued < kAhead || m_stopped; });
        if (m_stopped)
            return false;
        if (piece.empty())
            return true;  // an empty piece would read as the end of the text
        m_pieces.emplace_back(piece);
        m_queued += piece.size();
        m_ready.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_ready.notify_one();
    }
    // The reader is done: nothing more is wanted.
    void stop() {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_space.notify_all();
        m_ready.notify_one();
    }

  protected:
    std::string_view next() override {
        std::unique_lock lock(m_mutex);
        m_queued -= m_current.size();
        m_current.clear();
        m_space.notify_one();
        m_ready.wait(lock, [this] { return !m_pieces.empty() || m_closed || m_stopped; });
        if (m_pieces.empty() || m_stopped)
            return {};
        m_current = std::move(m_pieces.front());
        m_pieces.pop_front();
        return m_current;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<std::string> m_pieces;
    std::string m_current;  // being read; counted in m_queued until the next underflow
    std::size_t m_queued = 0;
    bool m_closed = false;
    bool m_stopped = false;
};

Error tooManyBytes(std::int64_t max) {
    const bool mebibytes = max % (1 << 20) == 0;
    return Error::New("listing too large: more than " + (mebibytes
                                                             ? std::to_string(max >> 20) + " MiB"
                                                             : std::to_string(max) + " bytes"));
}

}  // namespace

struct Decoder::State {
    explicit State(std::int64_t max) : maxBytes(max) {}

    std::int64_t maxBytes;
    PieceBuffer pieces;
    Response listing;
    std::int64_t fed = 0;
    Error err;
    std::thread thread;
};

Decoder::Decoder(std::int64_t maxBytes) : m_state(std::make_unique<State>(maxBytes)) {
    State& state = *m_state;
    state.thread = std::thread([&state] {
        state.err = parse(state.pieces, state.listing);
        state.pieces.stop();
    });
}

Decoder::~Decoder() {
    if (m_state->thread.joinable()) {
        m_state->pieces.stop();
        m_state->thread.join();
    }
}

bool Decoder::Feed(std::string_view piece) {
    m_state->fed += static_cast<std::int64_t>(piece.size());
    if (m_state->fed > m_state->maxBytes)
        return false;
    return m_state->pieces.push(piece);
}

errors::Error Decoder::Finish(Response& out) {
    State& state = *m_state;
    if (state.fed > state.maxBytes) {
        state.pieces.stop();
        state.thread.join();
        return tooManyBytes(state.maxBytes);
    }
    state.pieces.close();
    state.thread.join();
    if (!state.err)
        out = std::move(state.listing);
    return state.err;
}

errors::Error Decode(std::string_view body, Response& out) {
    if (static_cast<std::int64_t>(body.size()) > kMaxListingBytes)
        return tooManyBytes(kMaxListingBytes);
    Response listing;
    WholeText text(body);
    if (Error err = parse(text, listing))
        return err;
    out = std::move(listing);
    return {};
}

}  // namespace filesystem::http
