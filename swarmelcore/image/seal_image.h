// Sealing a folder's image: the one sequence that gives a folder a new ContentId. The image is
// normalised and digested, then written twice: marked complete as the raw image, and in its
// normalised form as the container. Nothing is written while a folder has the raw image open
// (32).
//
// The container and the raw image must always name the same ContentId, yet two files cannot be
// replaced at once. The raw image is first written whole beside its final name (with ".new"
// added), the container then replaces the old one, and the raw image is renamed into place
// last. A kill leaves at most the temporary behind, and the container tells how far the seal
// came: when it names the temporary's ContentId, the seal was published and is finished by
// renaming the temporary into place; otherwise (or when the container cannot be read) the
// temporary goes and the old pair stands. settle_interrupted_seal() makes that decision; every
// loader of a folder's image calls it first, and so does the next seal. A failed write leaves
// both tag files as they were, except a failed final rename, which the next settle finishes.
//
// Thread-safety: reentrant. A seal and a settle of one folder exclude each other across
// processes through a lock on the metadata folder; callers serialise seals of one folder.
#pragma once

#include <cstdint>
#include <string_view>

#include "swarmelcore/image/ctorrent.h"
#include "enginecommon/tag_path.h"

namespace swarmel {

// Returns 0 or the Win32 error of the failed write (logged).
uint32_t seal_folder_image(const TagPath& tag, ctorrent& image, std::string_view container_ext = ".tor",
                           std::string_view raw_ext = ".fpt");

// Rolls an interrupted seal of the folder back or forward, as above. Returns 0 (also when there
// was nothing to do, or a seal is under way in another process), or the Win32 error of the
// rename or delete that failed (logged).
uint32_t settle_interrupted_seal(const TagPath& tag, std::string_view container_ext = ".tor",
                                 std::string_view raw_ext = ".fpt");

// The suffix of the temporaries.
inline constexpr std::string_view kSealTempSuffix = ".new";

// Test seam: called between the container's replacement and the raw image's rename; nullptr
// removes it.
void set_seal_rename_hook_for_test(void (*hook)());

}  // namespace swarmel
