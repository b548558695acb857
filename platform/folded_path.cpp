/*
 * Finds the on-disk spelling of a relative path whose letter case may differ. resolve() first
 * splits and checks the whole path, then walks down from root, and matchEntry() looks up each part
 * in the folder found so far. The two public resolvers differ only in whether the last part may be
 * missing.
 */
#include "platform/folded_path.h"

#include "platform/paths.h"
#include "platform/win_error.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace platform {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes, including those of UTF-8 sequences,
// must match exactly.
char foldChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool exists(const std::string& path)
{
    // lstat() does not follow links, so a dangling symbolic link counts as existing.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Finds the on-disk spelling of `name` in `folder`: exact first, else the unique folded match.
// Returns 0 and sets found (empty when there is no match), or an error.
uint32_t matchEntry(const std::string& folder, std::string_view name, std::string& found)
{
    found.clear();
    // An exact name wins over folded ones. With "Readme" and "README" on disk, "README" resolves,
    // while "readme" matches both and gives kErrorCantResolveFilename.
    if (exists(joinPath(folder, name))) {
        found = name;
        return kErrorSuccess;
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : errnoToWin32(errno);
    int matches = 0;
    // readdir() returns null both at the end and on failure; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
            continue;
        if (equalFoldedAZ(entryName, name)) {
            if (++matches > 1)
                return kErrorCantResolveFilename;
            found = entryName;
        }
    }
    if (errno != 0)
        return errnoToWin32(errno);
    return kErrorSuccess;
}

uint32_t resolve(const std::string& root, std::string_view rel, std::string& out, bool lastMayBeMissing)
{
    out.clear();
    if (!rel.empty() && rel.front() == '/')
        return kErrorInvalidName;
    std::vector<std::string_view> parts;
    while (!rel.empty()) {
        const auto slash = rel.find('/');
        const std::string_view part = rel.substr(0, slash);
        rel = slash == std::string_view::npos ? std::string_view{} : rel.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return kErrorInvalidName;
        parts.push_back(part);
    }
    // With no parts left, as for "" or ".", root is returned without checking that it exists.
    std::string path = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::string found;
        const uint32_t rc = matchEntry(path, parts[i], found);
        if (rc != kErrorSuccess)
            return rc;
        // A missing folder on the way is an error in both modes. When creating, a missing last
        // part keeps the caller's spelling: "Data/New.txt" with only "data" on disk uses "data",
        // then "New.txt".
        if (found.empty()) {
            if (!last)
                return kErrorPathNotFound;
            if (!lastMayBeMissing)
                return kErrorFileNotFound;
            found = parts[i];
        }
        path = joinPath(path, found);
    }
    out = std::move(path);
    return kErrorSuccess;
}

} // namespace

std::string foldAZ(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = foldChar(c);
    return out;
}

bool equalFoldedAZ(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldChar(a[i]) != foldChar(b[i]))
            return false;
    return true;
}

uint32_t resolveFolded(const std::string& root, std::string_view rel, std::string& out)
{
    return resolve(root, rel, out, false);
}

uint32_t resolveFoldedForCreate(const std::string& root, std::string_view rel, std::string& out)
{
    return resolve(root, rel, out, true);
}

} // namespace platform
