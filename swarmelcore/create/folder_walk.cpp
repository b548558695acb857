/*
 * Turns a folder tree into flat lists of folders and files, in which folder 0 is the root and each
 * file holds the index of its folder. A folder is read whole, sorted and checked for clashing
 * names; then its files are recorded, and only after them are its subfolders entered. The result
 * thus follows the names and not the order readdir happens to give. An error ends the walk with a
 * logged code and may leave the listing partly filled.
 */
#include "swarmelcore/create/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "enginecommon/log_writer.h"
#include "platform/folded_path.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/base/windows_time.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

// readdir reports "." and ".." as well; without them here the walk would meet the folder itself
// and its parent as entries.
constexpr std::string_view kSkipList[] = {".", "..", "thumbs.db", kMetadataTag, "3f08d5b2e6a94c17b0d3e85a2c7f196d"};

// One name in three forms: the bytes that reach it on disk, the UTF-16 stored in the image, and
// the raised form for sorting and clash checks.
struct Entry {
  std::string name;
  std::u16string name16;
  std::u16string upper;  // a-z raised: the listing order of Windows file systems
};

// Only ASCII letters change, so names that differ just in the case of an accented letter do not
// clash.
std::u16string raise_az(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

// Walks depth first; chain_ holds the device and inode of each folder from the root down to the
// current one.
class Walker {
 public:
  Walker(std::u16string_view base, FolderListing& out) : base_units_(base.size()), out_(out) {}

  uint32_t run(const std::string& root) {
    struct stat st {};
    // stat follows links, so the root itself may be one, unlike the entries below it.
    if (::stat(root.c_str(), &st) != 0) {
      // A folder that is not there cannot be listed: the path is not found, as for its parents.
      uint32_t rc = errno == ENOENT ? platform::kErrorPathNotFound : platform::errnoToWin32ForPath(errno, root);
      log_error(rc, "list", root);
      return rc;
    }
    out_.folders.push_back({u"", root});
    chain_.push_back({st.st_dev, st.st_ino});
    return walk(0);
  }

 private:
  uint32_t list(const std::string& path, std::vector<Entry>& entries) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
      uint32_t rc = platform::errnoToWin32ForPath(errno, path);
      log_error(rc, "list", path);
      return rc;
    }
    uint32_t rc = 0;
    for (;;) {
      // readdir returns null both at the end and on failure; only errno tells them apart, so it
      // must be cleared before each call.
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) {
          rc = platform::errnoToWin32(errno);
          log_error(rc, "list", path);
        }
        break;
      }
      std::string_view name(e->d_name);
      if (is_skipped_name(name)) continue;
      auto name16 = platform::utf8ToUtf16Strict(name);
      // Translation is tested first because the other tests read the result. A backslash is
      // refused since it separates the folders in rel, where such a name would look like two
      // levels.
      if (!name16) rc = platform::kErrorNoUnicodeTranslation;
      else if (name16->find(u'\\') != std::u16string::npos) rc = platform::kErrorInvalidName;
      else if (name16->size() > kMaxStringChars) rc = platform::kErrorFilenameExceedRange;
      // Leaves the loop instead of returning, so that closedir still runs.
      if (rc != 0) {
        log_error(rc, "name", path + std::string(name));
        break;
      }
      entries.push_back({std::string(name), *name16, raise_az(*name16)});
    }
    ::closedir(dir);
    if (rc != 0) return rc;
    // Comparing raised names puts "b" before "C", although its code is higher; the original
    // spelling breaks ties.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.upper != b.upper ? a.upper < b.upper : a.name16 < b.name16;
    });
    // After the sort, equal raised names such as "Data" and "data" are neighbours, so one pass
    // finds them.
    for (size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].upper == entries[i - 1].upper) {
        log_error(platform::kErrorAlreadyExists, "same folded name", path + entries[i].name);
        return platform::kErrorAlreadyExists;
      }
    }
    return 0;
  }

  // Device and inode identify a folder whatever path led to it; entering one that is already on
  // the chain would never end.
  bool on_chain(const struct stat& st) const {
    return std::any_of(chain_.begin(), chain_.end(),
                       [&](const auto& d) { return d.first == st.st_dev && d.second == st.st_ino; });
  }

  uint32_t walk(uint32_t index) {
    // Copies, not references: the recursion appends to out_.folders, which may move its elements.
    const std::string path = out_.folders[index].path;
    const std::u16string rel = out_.folders[index].rel;
    std::vector<Entry> entries;
    if (uint32_t rc = list(path, entries)) return rc;

    const uint64_t listed_units = base_units_ + rel.size() + (rel.empty() ? 0 : 1);
    // The pointers stay valid because entries is not changed after list has filled it.
    std::vector<std::pair<Entry*, struct stat>> children;
    for (Entry& e : entries) {
      const std::string full = path + e.name;
      // lstat: a link is never followed. What it leads to may lie outside the folder, and the
      // range I/O that serves the folder to peers refuses links, so a linked entry could be
      // indexed but never served.
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) {
        if (errno == ENOENT) {  // removed since the listing
          log_printf(0, "skip(%s).\r\n", full.c_str());
          continue;
        }
        uint32_t rc = platform::errnoToWin32ForPath(errno, full);
        log_error(rc, "stat", full);
        return rc;
      }
      if (S_ISDIR(st.st_mode)) {
        if (on_chain(st)) {  // a bind mount of a folder on its own path
          log_printf(0, "skip(%s).\r\n", full.c_str());
          continue;
        }
        children.emplace_back(&e, st);
      } else if (S_ISREG(st.st_mode)) {
        WalkFile f;
        f.folder = index;
        f.name = e.name16;
        f.disk_name = e.name;
        f.size = static_cast<uint64_t>(st.st_size);
        f.mtime = image_time_from_timespec(st.st_mtim);
        f.attributes = read_windows_attributes(full, st);
        out_.total_bytes += f.size;
        out_.files.push_back(std::move(f));
      } else {
        log_printf(0, "skip(%s).\r\n", full.c_str());
        continue;
      }
      // With a base of 10 units, rel "data" and name "a.pak" this adds 10 + 4 + 1 for the folder,
      // then 5 + 2, so 22. Subfolders count as well as files.
      out_.path_size_hint += listed_units + e.name16.size() + 2;
    }

    for (auto& [e, st] : children) {
      std::u16string child_rel = rel.empty() ? e->name16 : rel + u'\\' + e->name16;
      const std::string child_path = path + e->name + "/";
      // list limits single names; this limits the joined path, which is stored as one string.
      if (child_rel.size() > kMaxStringChars) {
        log_error(platform::kErrorFilenameExceedRange, "name", child_path);
        return platform::kErrorFilenameExceedRange;
      }
      out_.folders.push_back({std::move(child_rel), child_path});
      chain_.push_back({st.st_dev, st.st_ino});
      uint32_t rc = walk(static_cast<uint32_t>(out_.folders.size() - 1));
      // Only ancestors may stop a descent, so a folder leaves the chain before its siblings are
      // entered.
      chain_.pop_back();
      if (rc != 0) return rc;
    }
    return 0;
  }

  uint64_t base_units_;
  FolderListing& out_;
  std::vector<std::pair<dev_t, ino_t>> chain_;
};

}  // namespace

bool is_skipped_name(std::string_view name) {
  return std::any_of(std::begin(kSkipList), std::end(kSkipList),
                     [&](std::string_view s) { return platform::equalFoldedAZ(name, s); });
}

// root must end in a slash, because entry names are appended to it directly. Only the length of
// base is used, for path_size_hint.
uint32_t walk_folder(const std::string& root, std::u16string_view base, FolderListing& out) {
  out = FolderListing{};
  return Walker(base, out).run(root);
}

}  // namespace swarmel
