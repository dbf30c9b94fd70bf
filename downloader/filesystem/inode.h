#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "localfs/localfs.h"

namespace filesystem {

using Bytes = std::vector<std::uint8_t>;
// The file hash of a run: an open local file and its size as read from that handle in, (hash
// bytes, error) out. The comparison opens the file itself, so that a hash never reads through a
// link (see localfs). Called from several threads at once.
using HashFunc =
    std::function<std::pair<Bytes, errors::Error>(const localfs::File& file, std::int64_t size)>;
// Optional filter on a file's RemotePath; an empty function accepts everything.
using PathFilter = std::function<bool(std::string_view remotePath)>;

struct Missing;
struct Inode;

// A listed file hash: the 16 bytes of the sampled hash, held inside the node so that a listing of
// a million files costs no allocation per hash. A listing may carry other lengths: shorter ones
// are kept whole; a longer one keeps its first 16 bytes and is marked as longer, so that it still
// equals no computed hash (only the diagnostic tree text shows it cut).
class HashBytes {
  public:
    static constexpr std::size_t kInline = 16;

    HashBytes() = default;
    HashBytes(const Bytes& bytes) { assign(bytes.data(), bytes.size()); }  // NOLINT: implicit
    HashBytes(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.size()); }

    void assign(const std::uint8_t* data, std::size_t size) noexcept {
        m_size = static_cast<std::uint8_t>(size > kInline ? kLonger : size);
        std::copy_n(data, std::min(size, kInline), m_bytes);
    }
    bool empty() const noexcept { return m_size == 0; }
    // The bytes held (16 for a hash that was longer).
    std::size_t size() const noexcept { return m_size == kLonger ? kInline : m_size; }
    const std::uint8_t* begin() const noexcept { return m_bytes; }
    const std::uint8_t* end() const noexcept { return m_bytes + size(); }

    friend bool operator==(const HashBytes& a, const HashBytes& b) noexcept {
        return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const HashBytes& a, const Bytes& b) noexcept {
        return a.m_size != kLonger && std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    static constexpr std::uint8_t kLonger = 0xff;
    std::uint8_t m_bytes[kInline] = {};
    std::uint8_t m_size = 0;
};

// The entries of a folder by name. Files, nearly all the nodes of a listing, hold no map at all:
// only a null pointer.
class ChildMap {
  public:
    using Map = std::map<std::string, Inode>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;
    using value_type = Map::value_type;

    ChildMap() = default;
    ChildMap(std::initializer_list<value_type> entries);
    ChildMap(const ChildMap& other);
    ChildMap(ChildMap&&) noexcept = default;
    ChildMap& operator=(const ChildMap& other);
    ChildMap& operator=(ChildMap&&) noexcept = default;
    ~ChildMap();

    bool empty() const noexcept;
    std::size_t size() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    iterator begin();
    iterator end();
    const_iterator find(const std::string& name) const;
    iterator find(const std::string& name);
    std::size_t count(const std::string& name) const;
    const Inode& at(const std::string& name) const;
    Inode& operator[](std::string name);
    std::pair<iterator, bool> try_emplace(std::string name);

  private:
    const Map& view() const noexcept;
    Map& map();

    std::unique_ptr<Map> m_map;
};

// A node of a remote folder's listing. A file has IsDir false and no children.
struct Inode {
    std::int64_t Size = 0;
    HashBytes Hash;
    bool IsDir = false;
    ChildMap Children;

    bool isFile() const noexcept { return !IsDir && Children.empty(); }
    std::int64_t CountFiles() const noexcept;
    std::string String() const;

    // Compares this subtree with the local folder root. Mismatched files are removed when
    // removeMismatch is set, except those that keep rejects (they would never be fetched
    // again). The list is valid together with the aggregate error. A symbolic link below root
    // where the listing has a file or a folder is never followed, removed or replaced: it is
    // an error for that entry, and nothing below it is listed. Files are looked at on several
    // threads, so hasher and keep may be called from several threads at once.
    std::pair<std::vector<Missing>, errors::Error> MissingFrom(const std::string& root,
                                                               const HashFunc& hasher,
                                                               bool removeMismatch,
                                                               const PathFilter& keep = {}) const;
};

inline ChildMap::ChildMap(std::initializer_list<value_type> entries)
    : m_map(std::make_unique<Map>(entries)) {}
inline ChildMap::ChildMap(const ChildMap& other)
    : m_map(other.m_map ? std::make_unique<Map>(*other.m_map) : nullptr) {}
inline ChildMap& ChildMap::operator=(const ChildMap& other) {
    if (this != &other)
        m_map = other.m_map ? std::make_unique<Map>(*other.m_map) : nullptr;
    return *this;
}
inline ChildMap::~ChildMap() = default;
inline const ChildMap::Map& ChildMap::view() const noexcept {
    static const Map kNone;
    return m_map ? *m_map : kNone;
}
inline ChildMap::Map& ChildMap::map() {
    if (!m_map)
        m_map = std::make_unique<Map>();
    return *m_map;
}
inline bool ChildMap::empty() const noexcept {
    return !m_map || m_map->empty();
}
inline std::size_t ChildMap::size() const noexcept {
    return m_map ? m_map->size() : 0;
}
inline ChildMap::const_iterator ChildMap::begin() const noexcept {
    return view().begin();
}
inline ChildMap::const_iterator ChildMap::end() const noexcept {
    return view().end();
}
inline ChildMap::iterator ChildMap::begin() {
    return map().begin();
}
inline ChildMap::iterator ChildMap::end() {
    return map().end();
}
inline ChildMap::const_iterator ChildMap::find(const std::string& name) const {
    return view().find(name);
}
inline ChildMap::iterator ChildMap::find(const std::string& name) {
    return map().find(name);
}
inline std::size_t ChildMap::count(const std::string& name) const {
    return view().count(name);
}
inline const Inode& ChildMap::at(const std::string& name) const {
    return view().at(name);
}
inline Inode& ChildMap::operator[](std::string name) {
    return map()[std::move(name)];
}
inline std::pair<ChildMap::iterator, bool> ChildMap::try_emplace(std::string name) {
    return map().try_emplace(std::move(name));
}

// Calls visit(path, node) for every file of the subtree, depth first, skipping unsafe names.
void walkFiles(const Inode& node, const std::string& path,
               const std::function<void(const std::string& path, const Inode& file)>& visit);

// One local file that is absent or different from the listing.
struct Missing {
    std::string Base;
    std::string path;  // "/a/b.png", or empty when the compared node is itself a file
    std::int64_t Size = 0;
    HashBytes Hash;
    HashFunc Hasher;
    // Why the file cannot be replaced (its removal failed): its transfer fails with this error.
    errors::Error Err;
    // Bytes already on disk that its transfer will resume from (filesystem/partname.h).
    std::int64_t Present = 0;

    std::string LocalPath() const;
    std::string RemotePath() const;
    std::pair<bool, errors::Error> HashEqual(bool removeMismatch) const;
    std::pair<bool, errors::Error> HashEqualSize(bool removeMismatch, std::int64_t localSize) const;
    // HashEqualSize on the file name inside parent, a folder the caller already holds open
    // (found without following links).
    std::pair<bool, errors::Error> HashEqualSizeAt(const localfs::Dir& parent,
                                                   std::string_view name, bool removeMismatch,
                                                   std::int64_t localSize) const;
};

}  // namespace filesystem
