#include "graber/local_file.h"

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

// The destination's folder and name, reached from root without following links.
std::pair<localfs::Place, Error> place(const std::string& root, const std::string& dest,
                                       bool create) {
    if (!under(root, dest))
        return localfs::Resolve(dest, "", create);
    return localfs::Resolve(root, std::string_view(dest).substr(root.size()), create);
}

}  // namespace

std::pair<Status, Error> Stat(const std::string& root, const std::string& dest) {
    auto [where, err] = place(root, dest, false);
    if (err) {
        if (errors::IsNotExist(err))
            return {};
        return {Status{}, err};
    }
    auto [st, statErr] = where.Parent.Stat(where.Name);
    if (statErr)
        return {Status{}, statErr};
    switch (st.Type) {
        case localfs::Kind::Absent:
            return {};
        case localfs::Kind::Symlink:
            return {Status{}, Error::Wrap("stat " + dest, localfs::ErrSymlink)};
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

Error SetTimes(const std::string& root, const std::string& dest, std::int64_t unixSeconds) {
    auto [where, err] = place(root, dest, false);
    if (err)
        return err;
    return where.Parent.SetTimes(where.Name, unixSeconds);
}

Error File::Open(const std::string& root, const std::string& dest, bool append) {
    auto [where, err] = place(root, dest, false);
    if (err && errors::IsNotExist(err)) {
        std::tie(where, err) = place(root, dest, true);
        if (err)
            return Error::Wrap("error creating destination directory", err);
    } else if (err) {
        return Error::Wrap("error checking destination directory", err);
    }
    auto [file, openErr] = where.Parent.OpenWrite(where.Name, append);
    if (openErr)
        return openErr;
    m_file = std::move(file);
    return {};
}

}  // namespace graber::localfile
