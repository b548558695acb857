/*
 * Translates between drive-letter paths and local folders through a table of 26 strings indexed by
 * letter, where an empty string means unmapped. fromConfig() fills the table through set(), which
 * brings folders into one form that both toLocal() and toWindows() rely on. Translation works on
 * the text alone and does not look at the disk.
 */
#include "platform/drive_map.h"

#include "platform/ini.h"
#include "platform/win_error.h"

namespace platform {

namespace {

int letterIndex(char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return -1;
}

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would otherwise
// compare below 0x20 and be refused.
bool forbiddenInName(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' ||
           c == '?' || c == '*';
}

DriveMap::Translation refuse(uint32_t error, std::string message)
{
    return {error, {}, std::move(message)};
}

} // namespace

DriveMap DriveMap::fromConfig(const std::string& configIni)
{
    DriveMap map;
    for (const auto& [key, value] : getProfileSection("drives", configIni)) {
        if (key.size() != 1 || letterIndex(key[0]) < 0) {
            map.problems_.push_back("[drives] key \"" + key + "\" is not a drive letter; ignored");
            continue;
        }
        // Must come before set(), which would replace the earlier folder. "d" and "D" share a slot
        // and so count as duplicates, while an entry refused for its folder leaves the letter free
        // for a later one.
        if (map.folderOf(key[0])) {
            map.problems_.push_back("[drives] letter " + key + " appears again; the first entry is kept");
            continue;
        }
        if (!map.set(key[0], value))
            map.problems_.push_back("[drives] " + key + "=\"" + value + "\" is not an absolute folder; ignored");
    }
    return map;
}

bool DriveMap::set(char letter, std::string_view folder)
{
    const int index = letterIndex(letter);
    if (index < 0 || folder.empty() || folder.front() != '/')
        return false;
    std::string f(folder);
    // Stored folders end without a slash, except the root itself: "/srv/d//" becomes "/srv/d", but
    // "/" stays.
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    folders_[static_cast<std::size_t>(index)] = std::move(f);
    return true;
}

std::optional<std::string> DriveMap::folderOf(char letter) const
{
    const int index = letterIndex(letter);
    if (index < 0 || folders_[static_cast<std::size_t>(index)].empty())
        return std::nullopt;
    return folders_[static_cast<std::size_t>(index)];
}

DriveMap::Translation DriveMap::toLocal(std::string_view windowsPath) const
{
    const std::string shown = "\"" + std::string(windowsPath) + "\"";
    if (windowsPath.size() < 2 || windowsPath[1] != ':' || letterIndex(windowsPath[0]) < 0)
        return refuse(kErrorInvalidName, "path " + shown + " does not start with a drive letter");
    const auto folder = folderOf(windowsPath[0]);
    if (!folder)
        return refuse(kErrorPathNotFound, "drive " + std::string(1, windowsPath[0]) + ": of path " + shown +
                                              " has no folder in [drives] of config.ini");

    std::string out = *folder;
    // What follows the colon is taken from the mapped folder, with or without a separator. With D
    // on /srv/d, "D:a\.\b\" yields the parts "a" and "b" and ends as "/srv/d/a/b/".
    std::string_view rest = windowsPath.substr(2);
    const bool trailing = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    bool any = false;
    while (!rest.empty()) {
        const auto sep = rest.find_first_of("\\/");
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
        if (part.empty() || part == ".")
            continue;
        // Refused even where the result would stay inside the folder, so the output never needs
        // normalizing.
        if (part == "..")
            return refuse(kErrorInvalidName, "path " + shown + " climbs out with \"..\"");
        for (char c : part)
            if (forbiddenInName(c))
                return refuse(kErrorInvalidName, "path " + shown + " holds a character not allowed in a name");
        // A drive mapped to "/" already ends in the separator; adding one would give "//name".
        if (out != "/")
            out.push_back('/');
        out.append(part);
        any = true;
    }
    // "D:\" names the folder itself, and so does "D:\."; "D:" alone is taken as the folder.
    if ((trailing || !any) && out.back() != '/' && windowsPath.size() > 2)
        out.push_back('/');
    return {kErrorSuccess, std::move(out), {}};
}

std::string DriveMap::toWindows(std::string_view localPath) const
{
    int best = -1;
    std::size_t bestLen = 0;
    for (int i = 0; i < 26; ++i) {
        const std::string& f = folders_[static_cast<std::size_t>(i)];
        if (f.empty())
            continue;
        // The character after the folder must be a slash or the end, so "/srv/d" does not claim
        // "/srv/data".
        const bool inside = f == "/" ? localPath.starts_with('/')
                                     : localPath.starts_with(f) &&
                                           (localPath.size() == f.size() || localPath[f.size()] == '/');
        // Only a strictly longer folder replaces the best one, so of two letters with the same
        // folder the earlier wins.
        if (inside && (best < 0 || f.size() > bestLen)) {
            best = i;
            bestLen = f.size();
        }
    }
    if (best < 0)
        return {};
    std::string out(1, static_cast<char>('A' + best));
    out += ':';
    // For a root mapping this skips the slash itself; otherwise the rest still starts with one,
    // removed below. A path equal to the folder leaves nothing and gives "D:\".
    std::string_view rest = localPath.substr(bestLen == 1 ? 1 : bestLen);
    if (rest.empty())
        return out + "\\";
    if (rest.front() == '/')
        rest.remove_prefix(1);
    out += '\\';
    for (char c : rest)
        out.push_back(c == '/' ? '\\' : c);
    return out;
}

} // namespace platform
