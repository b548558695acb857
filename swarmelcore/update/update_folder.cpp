/*
 * Gives an update its file operations beneath one root folder, addressed by relative paths.
 * rel_path turns an image's folder and name into the spelling used on disk, from folder listings
 * cached behind a mutex, and the other calls expect paths made that way. Calls that create,
 * delete, link or rename first open the parent folder and then act on the last component through
 * that descriptor. Errors come back as Win32 codes.
 */
#include "swarmelcore/update/update_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/folded_path.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/base/delete_directory_contents.h"
#include "swarmelcore/base/directory_names.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/folder_files.h"

namespace swarmel {
namespace {

// Deletes the entry `leaf` of `dir`: a folder with everything in it (never through a link).
uint32_t remove_at(int dir, const std::string& leaf) {
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : platform::errnoToWin32(errno);
  if (S_ISDIR(st.st_mode)) return remove_directory_at(dir, leaf);
  // An entry that disappears between the stat and the unlink counts as deleted.
  if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) return platform::errnoToWin32(errno);
  return 0;
}

}  // namespace

FolderRoot::~FolderRoot() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t FolderRoot::open(const std::string& root) {
  root_ = root;
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  // An O_PATH descriptor cannot read or list the folder; it serves as the anchor that later opens
  // start from.
  fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return platform::errnoToWin32ForPath(errno, root_);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return platform::errnoToWin32(errno);
  device_ = st.st_dev;
  return 0;
}

// The caller must hold names_mutex_. The entry is made before the folder is opened, so a missing
// folder is cached as an empty listing and not tried again. References stay valid as listings_
// grows, because unordered_map does not move its elements.
FolderRoot::Listing& FolderRoot::listing(const std::string& dir) const {
  auto [it, fresh] = listings_.try_emplace(dir);
  if (!fresh) return it->second;
  Listing& l = it->second;
  int fd = -1;
  if (open_beneath(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, 0, &fd) != 0) return l;
  for (std::string& name : directory_names(fd)) {
    auto [at, added] = l.by_folded.try_emplace(platform::foldAZ(name), name);
    // With both "Data" and "DATA" on disk the folded name stands for neither, so its spelling is
    // emptied and only an exact request finds one of them.
    if (!added) at->second.clear();
    l.exact.insert(std::move(name));
  }
  ::close(fd);
  return l;
}

// Resolves the path one component at a time, looking each up in the listing of the part already
// resolved. With "Maps" on disk, "maps\a.bin" becomes "Maps/a.bin". Empty components are dropped.
std::string FolderRoot::rel_path(std::u16string_view folder_string, std::u16string_view name) const {
  std::u16string rel(folder_string);
  std::replace(rel.begin(), rel.end(), u'\\', u'/');
  if (!rel.empty() && !name.empty()) rel += u'/';
  rel += name;
  const std::string given = platform::utf16ToUtf8(rel);
  std::lock_guard<std::mutex> lock(names_mutex_);
  std::string out;
  for (size_t start = 0; start < given.size();) {
    size_t end = given.find('/', start);
    if (end == std::string::npos) end = given.size();
    std::string part = given.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    Listing& l = listing(out);
    if (l.exact.count(part) == 0) {
      auto [at, added] = l.by_folded.try_emplace(platform::foldAZ(part), part);
      // A name not seen before is recorded as if it were on disk, so a later request in other
      // letter case gets this spelling. An ambiguous name is kept as given.
      if (added) l.exact.insert(part);
      else if (!at->second.empty()) part = at->second;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

uint32_t FolderRoot::open_beneath(const std::string& rel, int flags, mode_t mode, int* fd) const {
  return ::open_beneath(fd_, rel, flags, mode, fd);
}

uint32_t FolderRoot::open_parent(const std::string& rel, int* dir, std::string* leaf) const {
  return open_parent_beneath(fd_, rel, dir, leaf);
}

// Takes growing prefixes, "a", then "a/b", then "a/b/c", so the parent is there before its child
// is made.
uint32_t FolderRoot::make_folders(std::u16string_view folder_string) {
  if (folder_string.empty()) return 0;
  const std::string rel = rel_path(folder_string, u"");
  std::string sofar;
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    sofar = rel.substr(0, end);
    int dir = -1;
    if (open_beneath(sofar, O_PATH | O_DIRECTORY, 0, &dir) == 0) {
      ::close(dir);
    } else {
      std::string leaf;
      uint32_t rc = open_parent(sofar, &dir, &leaf);
      if (rc != 0) return rc;
      rc = remove_at(dir, leaf);
      if (rc == 0 && ::mkdirat(dir, leaf.c_str(), 0755) != 0) rc = platform::errnoToWin32(errno);
      ::close(dir);
      if (rc != 0) return rc;
    }
    start = end + 1;
  }
  return 0;
}

uint32_t FolderRoot::open_read(const std::string& rel, int* fd) const {
  // O_NONBLOCK keeps the open from hanging when a named pipe stands at that path.
  return open_beneath(rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0, fd);
}

uint32_t FolderRoot::open_update(const std::string& rel, uint64_t size, int* fd) {
  return open_file_for_write(fd_, rel, size, fd);
}

uint32_t FolderRoot::create_new(const std::string& rel, int* fd) {
  int dir = -1;
  std::string leaf;
  if (uint32_t rc = open_parent(rel, &dir, &leaf)) return rc;
  uint32_t rc = remove_at(dir, leaf);
  // O_EXCL makes the open fail if something reappears at the name after the delete, rather than
  // opening it. When the parent or the delete fails, *fd is left untouched.
  if (rc == 0) {
    *fd = ::openat(dir, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (*fd < 0) rc = platform::errnoToWin32(errno);
  }
  ::close(dir);
  return rc;
}

uint32_t FolderRoot::remove(const std::string& rel) {
  int dir = -1;
  std::string leaf;
  uint32_t rc = open_parent(rel, &dir, &leaf);
  // With the parent folder missing there is nothing to delete, so that counts as success.
  if (rc != 0) return rc == platform::kErrorFileNotFound ? 0 : rc;
  rc = remove_at(dir, leaf);
  ::close(dir);
  return rc;
}

uint32_t FolderRoot::between_parents(const std::string& from, const std::string& to,
                                     const std::function<int(int, const char*, int, const char*)>& op) const {
  int a = -1, b = -1;
  std::string la, lb;
  if (uint32_t rc = open_parent(from, &a, &la)) return rc;
  uint32_t rc = open_parent(to, &b, &lb);
  if (rc == 0) {
    if (const int err = op(a, la.c_str(), b, lb.c_str())) rc = platform::errnoToWin32(err);
    ::close(b);
  }
  ::close(a);
  return rc;
}

// linkat refuses an existing target, so whatever stands there is deleted first. A failed delete is
// ignored because the link call then reports the error.
uint32_t FolderRoot::hard_link(const std::string& from, const std::string& to) {
  return between_parents(from, to, [](int a, const char* la, int b, const char* lb) {
    (void)remove_at(b, lb);
    return ::linkat(a, la, b, lb, 0) == 0 ? 0 : errno;
  });
}

uint32_t FolderRoot::copy_file(const std::string& from, const std::string& to) {
  int in = -1, out = -1;
  if (uint32_t rc = open_read(from, &in)) return rc;
  struct stat st {};
  uint32_t rc = ::fstat(in, &st) != 0 ? platform::errnoToWin32(errno)
                : !S_ISREG(st.st_mode)   ? platform::kErrorAccessDenied
                                         : create_new(to, &out);
  // The kernel advances pos by what it copied: of 10,000 bytes, a first call moving 4,096 leaves
  // 5,904 for the next. A result of 0 before the end means the source got shorter, which is
  // reported as end of file.
  for (off_t pos = 0; rc == 0 && pos < st.st_size;) {
    const ssize_t n = ::copy_file_range(in, &pos, out, nullptr, static_cast<size_t>(st.st_size - pos), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) rc = n == 0 ? platform::kErrorHandleEof : platform::errnoToWin32(errno);
  }
  if (rc == 0) rc = set_times_attributes(out, static_cast<uint32_t>(st.st_mtim.tv_sec), attributes(in, st));
  if (out >= 0) ::close(out);
  ::close(in);
  // No partial copy is left behind. Once the source is open, any failure removes what stands at
  // the target.
  if (rc != 0) (void)remove(to);
  return rc;
}

// renameat cannot put a file over a folder, so move_into_place removes the target before calling
// this.
uint32_t FolderRoot::rename_entry(const std::string& from, const std::string& to) {
  return between_parents(from, to, [](int a, const char* la, int b, const char* lb) {
    return ::renameat(a, la, b, lb) == 0 ? 0 : errno;
  });
}

uint32_t FolderRoot::set_times_attributes(int fd, uint32_t mtime, uint32_t attributes) {
  return ::set_times_attributes(fd, mtime, attributes);
}

uint32_t FolderRoot::finalise(int fd, uint64_t size, uint32_t mtime, uint32_t attributes) {
  return finalise_file(fd, size, mtime, attributes);
}

uint32_t FolderRoot::attributes(int fd, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return win_attr::kDirectory;
  // Other bits are masked out and kNotContentIndexed is set for everything but folders.
  return (read_windows_attributes(descriptor_path(fd), st) & 0x127) | win_attr::kNotContentIndexed;
}

}  // namespace swarmel
