#include "graber/local_file.h"

#include <algorithm>

namespace graber::localfile {
namespace {

using errors::Error;

bool isSeparator(char c) {
    return c == '/' || c == localfs::kSeparator;
}

// dest begins with root, either separator matching the other.
bool under(const std::string& root, const std::string& dest) {
    if (root.empty() || dest.size() <= root.size())
        return false;
    for (std::size_t i = 0; i < root.size(); ++i) {
        if (root[i] != dest[i] && !(isSeparator(root[i]) && isSeparator(dest[i])))
            return false;
    }
    return true;
}

// Where the name of dest begins: after its last separator.
std::size_t nameStart(const std::string& dest) {
    std::size_t i = dest.size();
    while (i > 0 && !isSeparator(dest[i - 1]))
        --i;
    return i;
}

}  // namespace

std::pair<Place, Error> Folders::Find(const std::string& root, const std::string& dest,
                                      bool create) {
    // Outside root (or no root) nothing is kept: the folder is followed as named.
    if (!under(root, dest)) {
        auto [where, err] = localfs::Resolve(dest, "", create);
        if (err)
            return {Place{}, err};
        return {Place{std::make_shared<const localfs::Dir>(std::move(where.Parent)), where.Name},
                {}};
    }
    const std::size_t name = nameStart(dest);
    std::string key = root + '\0' + dest.substr(0, name);
    {
        std::lock_guard lock(m_mutex);
        auto found = std::find_if(m_open.rbegin(), m_open.rend(),
                                  [&](const Open& open) { return open.key == key; });
        if (found != m_open.rend()) {
            auto dir = found->dir;
            std::rotate(found.base() - 1, found.base(), m_open.end());
            return {Place{std::move(dir), dest.substr(name)}, {}};
        }
    }
    // Opened outside the lock: another thread may open the same folder meanwhile, which only
    // costs a second handle.
    auto [where, err] = localfs::Resolve(root, std::string_view(dest).substr(root.size()), create);
    if (err)
        return {Place{}, err};
    auto dir = std::make_shared<const localfs::Dir>(std::move(where.Parent));
    std::lock_guard lock(m_mutex);
    if (m_open.size() >= m_keep && !m_open.empty())
        m_open.erase(m_open.begin());
    if (m_keep > 0)
        m_open.push_back({std::move(key), dir});
    return {Place{std::move(dir), std::move(where.Name)}, {}};
}

std::pair<Status, Error> Stat(const Place& place) {
    auto [st, statErr] = place.Parent->Stat(place.Name);
    if (statErr)
        return {Status{}, statErr};
    switch (st.Type) {
        case localfs::Kind::Absent:
            return {};
        case localfs::Kind::Symlink:
            return {Status{},
                    Error::Wrap("stat " + place.Parent->Join(place.Name), localfs::ErrSymlink)};
        default:
            return {Status{true, st.Type == localfs::Kind::Dir, st.Size}, {}};
    }
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/' || folder.back() == localfs::kSeparator)
        return folder + name;
    return folder + localfs::kSeparator + name;
}

// A name from a server must not climb out of the folder (or, on Windows, name a stream).
bool IsPlainName(std::string_view name) {
#ifdef _WIN32
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos;
#else
    return !name.empty() && name.find('/') == std::string_view::npos;
#endif
}

Error SetTimes(const Place& place, std::int64_t unixSeconds) {
    return place.Parent->SetTimes(place.Name, unixSeconds);
}

Error File::Open(const Place& place, bool append) {
    auto [file, err] = place.Parent->OpenWrite(place.Name, append);
    if (err)
        return err;
    m_file = std::move(file);
    return {};
}

}  // namespace graber::localfile
