// Drive letters of the stored and announced Windows form of paths ("D:\mydepot\8006\"), mapped
// to local folders for file-system calls.
//
// Contract:
//  - The map comes from section [drives] of a profile file ("config.ini" beside the program):
//    one key per letter, "D=/srv/games/d". Letters are case-insensitive. A key that is not a
//    single letter A-Z, or a folder that is not absolute, is left out and described in
//    problems() so the caller can log it. A missing file gives an empty map.
//  - toLocal("D:\mydepot\8006\") -> "/srv/games/d/mydepot/8006/": '\' and '/' both separate,
//    repeated separators and "." components collapse, a trailing separator is kept.
//    Refused, with error set and path empty:
//      kErrorInvalidName (123): no "X:" at the start (relative, UNC), a ".." component, or a
//        character Windows never allows in a name (control characters and <>:"|?*);
//      kErrorPathNotFound (3): the letter has no mapping (as Windows reports a missing drive).
//    message holds a one-line English explanation for the log.
//  - toWindows("/srv/games/d/mydepot") -> "D:\mydepot": the mapping with the longest folder
//    that contains the path; empty when none does.
//
// Thread-safety: a DriveMap is immutable after construction; const members are safe from any
// number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DriveMap {
public:
    struct Translation {
        uint32_t error = 0;
        std::string path;
        std::string message;
    };

    DriveMap() = default;
    static DriveMap fromConfig(const std::string& configIni);

    // Adds or replaces one mapping; false (and nothing changed) for a bad letter or folder.
    bool set(char letter, std::string_view folder);
    std::optional<std::string> folderOf(char letter) const;

    Translation toLocal(std::string_view windowsPath) const;
    std::string toWindows(std::string_view localPath) const;

    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::array<std::string, 26> folders_{};
    std::vector<std::string> problems_;
};

} // namespace platform
