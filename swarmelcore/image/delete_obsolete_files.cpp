/*
 * Removes from a folder what its image does not list. The image is loaded first and turned into a
 * list of relative paths, then released before the walk, so a failed load ends the call with
 * nothing deleted. The walk goes depth first from one directory descriptor, looks paths up in that
 * list and reports through the caller's progress record, which must not be null.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/folded_path.h"
#include "platform/text.h"
#include "swarmelcore/base/directory_names.h"
#include "swarmelcore/base/folded_compare.h"
#include "swarmelcore/image/folder_image.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/image/torrent_format.h"

using namespace swarmel;

namespace {

// Relative paths ("\"-separated, UTF-16) of every folder and file the image lists, sorted in
// folded order. Built from the strings themselves; the image's size hint is not used.
std::vector<std::u16string> build_keep_list(ctorrent& t) {
  std::vector<std::u16string> keep;
  const uint32_t strings = t.get_string_count();
  std::vector<const char16_t*> folders(strings);
  // Writes one pointer per string, so the vector is sized first; the loop below copies the text,
  // because the list outlives the image.
  t.copy_folder_strings(folders.data());
  keep.reserve(uint64_t{strings} + t.get_file_count());
  for (const char16_t* s : folders) keep.emplace_back(s);
  // Room for two strings at the limit, a separator and the terminator.
  std::vector<char16_t> path(2 * kMaxStringChars + 2);
  for (uint64_t i = 0, n = t.get_file_count(); i < n; ++i) keep.emplace_back(t.file_at(i)->full_path(path.data()));
  return keep;
}

class ObsoleteWalk {
 public:
  ObsoleteWalk(std::vector<std::u16string> keep, fs_progress* progress)
      : keep_(std::move(keep)), progress_(progress) {
    // listed() searches with this same comparison; a different order here would make listed files
    // look obsolete and get them deleted.
    std::sort(keep_.begin(), keep_.end(),
              [](const std::u16string& a, const std::u16string& b) { return compare_folded(a, b) < 0; });
  }

  // Walks the folder open at `dir` (relative path `rel`); false once the callback asked to stop.
  bool walk(int dir, const std::u16string& rel) {
    for (const std::string& name : directory_names(dir)) {
      if (progress_step(progress_) != 0) return false;
      if (platform::equalFoldedAZ(name, kMetadataTag)) continue;  // the metadata folder, at any depth
      const std::u16string name16 = platform::utf8ToUtf16(name);
      // Name "a.txt" under "maps" gives "maps\a.txt"; in the root it stays "a.txt".
      const std::u16string child = rel.empty() ? name16 : rel + u"\\" + name16;
      struct stat st {};
      // A link to a folder counts as a link here, so the walk does not leave the tree through it.
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          bool go_on = walk(sub, child);
          ::close(sub);
          if (!go_on) return false;
        }
        // Runs after the subfolder was walked; the call fails on a folder that still holds
        // something, so an unlisted parent of a kept file stays.
        if (!listed(child)) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);  // only when emptied
      } else if (!listed(child)) {
        // A symbolic link is removed itself, never followed.
        if (::unlinkat(dir, name.c_str(), 0) != 0 && !S_ISLNK(st.st_mode)) {
          ::fchmodat(dir, name.c_str(), 0644, 0);
          ::unlinkat(dir, name.c_str(), 0);
        }
      }
    }
    return true;
  }

 private:
  bool listed(const std::u16string& rel) const {
    return std::binary_search(keep_.begin(), keep_.end(), rel, [](const std::u16string& a, const std::u16string& b) {
      return compare_folded(a, b) < 0;
    });
  }

  std::vector<std::u16string> keep_;
  fs_progress* progress_;
};

// Whether the record already describes this image, as commit leaves it.
bool progress_describes(const fs_progress* p, uint32_t files, uint64_t bytes) {
  return p->status == 2 && p->items_total == files && p->items_total >= p->files_complete &&
         p->bytes_total == bytes && p->bytes_total >= p->bytes_complete;
}

}  // namespace

FS_EXPORT uint32_t fs_DeleteObsoleteFiles(const char* folder, fs_progress* progress) {
  TagPath tag;
  if (uint32_t rc = TagPath::create(folder, tag)) return rc;
  std::vector<std::u16string> keep;
  {
    std::unique_ptr<ctorrent> t;
    if (uint32_t rc = load_folder_image(tag, t)) return rc;
    keep = build_keep_list(*t);
    // A record with other totals, say 2 files against the image's 3, is restarted here.
    if (!progress_describes(progress, t->get_file_count(), t->get_total_bytes())) {
      progress_begin(progress, 0, t->get_file_count(), t->get_total_bytes());
      progress->callback(progress);
    }
  }
  ObsoleteWalk walk(std::move(keep), progress);
  int root = ::open(tag.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) {
    walk.walk(root, u"");
    ::close(root);
  }
  // A stopped walk and a root that failed to open reach this too.
  if (progress->bytes_done != progress->bytes_total) {
    progress_finish_counters(progress);
    progress->callback(progress);
  }
  return 0;
}
