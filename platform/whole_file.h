// Reading a whole file with a size bound, and replacing a whole file atomically.
//
// Contract:
//  - readWholeFile(path, maxBytes, out) reads the file into out and returns 0, or a Win32 code:
//    2/3 when it (or a parent folder) is missing, kErrorFileTooLarge when it holds more than
//    maxBytes, the mapped errno otherwise. out is left empty on failure.
//  - replaceFileAtomically(path, data) makes path hold exactly data, such that every reader
//    and every crash sees either the old file whole or the new one whole: the data goes to a
//    temporary file in the same folder, which is fsync'ed and renamed over path; the folder is
//    fsync'ed afterwards. An existing file keeps its permission bits; a new one gets 0644 less
//    the umask. Returns 0 or a Win32 code; on failure the temporary file is removed and path is
//    untouched. Symlinks at path are replaced, never written through.
//  - setReplaceFaultForTest(hook): a seam for tests. The hook is called at each stage; a
//    non-zero return is taken as that stage failing with that errno. Pass {} to remove it.
//
// Thread-safety: all functions are safe from any thread; concurrent replaces of one path end
// with one of the contents whole. The test hook must be set while no replace runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

enum class ReplaceStage {
    PartWritten,  // about half of the data is in the temporary file
    Written,      // all data written, not yet synced
    BeforeRename, // synced and closed, not yet renamed
};

uint32_t readWholeFile(const std::string& path, uint64_t maxBytes, std::string& out);
uint32_t replaceFileAtomically(const std::string& path, std::string_view data);
void setReplaceFaultForTest(std::function<int(ReplaceStage)> hook);

} // namespace platform
