/*
 * Opens, prepares and finishes files below a folder descriptor. Relative paths are opened through
 * openat2_beneath, which has the kernel refuse links and paths that leave the folder, and failures
 * become Win32 codes. A written file goes from open_file_for_write to finalise_file, which takes
 * over the descriptor and closes it. Length reserved at opening is cut back by finalise_file, so a
 * file that skips that step can keep a rounded-up size.
 */
#include "swarmelcore/image/folder_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/base/delete_directory_contents.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/torrent_format.h"

namespace {

std::atomic<int (*)()> g_finalise_fault{nullptr};

constexpr uint64_t kExtendAbove = 65536;
constexpr uint64_t kExtendAlign = 4096;

int openat2_beneath(int root, const char* rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  // openat2 rejects a non-zero mode with EINVAL unless the flags create a file.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root, rel, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

uint32_t path_error(int err) {
  // EXDEV is how RESOLVE_BENEATH reports a path that would leave the folder; ELOOP reports a link.
  return err == ELOOP || err == EXDEV ? platform::kErrorCantResolveFilename : platform::errnoToWin32(err);
}

// What stands at rel where a file must be opened for writing is cleared away once.
uint32_t clear_in_the_way(int root, const std::string& rel) {
  int parent = -1;
  std::string leaf;
  // A link among the parent folders fails here, before anything is removed. The results of the
  // clearing calls below are dropped because the caller's second open reports what still stands in
  // the way.
  if (uint32_t rc = open_parent_beneath(root, rel, &parent, &leaf)) return rc;
  struct stat st {};
  uint32_t rc = 0;
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    rc = platform::errnoToWin32(errno);
  } else if (S_ISDIR(st.st_mode)) {
    (void)remove_directory_at(parent, leaf);
  } else if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) {
    (void)::unlinkat(parent, leaf.c_str(), 0);
  } else {
    (void)::fchmodat(parent, leaf.c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
  }
  ::close(parent);
  return rc;
}

}  // namespace

std::string relative_file_path(std::u16string_view folder_string, std::u16string_view name) {
  std::u16string rel(folder_string.substr(0, swarmel::kMaxStringChars));
  std::replace(rel.begin(), rel.end(), u'\\', u'/');
  // An empty folder string adds no slash: a leading one would make the path absolute, which the
  // beneath lookup refuses.
  if (!rel.empty()) rel += u'/';
  rel += name.substr(0, swarmel::kMaxStringChars);
  return platform::utf16ToUtf8(rel);
}

// Links in this path are followed; it is the lookups below the folder that refuse them.
uint32_t open_folder_root(const std::string& path, int* fd) {
  *fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return *fd < 0 ? platform::errnoToWin32ForPath(errno, path) : 0;
}

uint32_t open_beneath(int root, const std::string& rel, int flags, mode_t mode, int* fd) {
  *fd = openat2_beneath(root, rel.c_str(), flags, mode);
  return *fd < 0 ? path_error(errno) : 0;
}

uint32_t open_parent_beneath(int root, const std::string& rel, int* dir, std::string* leaf) {
  const size_t slash = rel.rfind('/');
  *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return open_beneath(root, slash == std::string::npos ? "." : rel.substr(0, slash), O_PATH | O_DIRECTORY, 0, dir);
}

uint32_t open_file_for_write(int root, const std::string& rel, uint64_t record_size, int* fd) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NONBLOCK;
  *fd = openat2_beneath(root, rel.c_str(), kFlags, 0644);
  if (*fd < 0) {
    const int first = errno;
    // Running out of descriptors or memory says nothing about the path, so nothing is cleared for
    // it.
    if (first == EMFILE || first == ENFILE || first == ENOMEM) return platform::errnoToWin32(first);
    if (uint32_t rc = clear_in_the_way(root, rel)) return rc;
    *fd = openat2_beneath(root, rel.c_str(), kFlags, 0644);
    if (*fd < 0) return path_error(errno);
  }
  struct stat st {};
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const uint32_t rc = S_ISREG(st.st_mode) ? platform::errnoToWin32(errno) : platform::kErrorAccessDenied;
    ::close(*fd);
    *fd = -1;
    return rc;
  }
  ::fcntl(*fd, F_SETFL, 0);  // O_NONBLOCK only kept a FIFO from blocking the open
  if (record_size > kExtendAbove) {
    // An empty file with a record of 70,000 bytes gets 18 blocks of 4,096, so 73,728 bytes.
    const uint64_t target =
        (std::max<uint64_t>(static_cast<uint64_t>(st.st_size), record_size) + kExtendAlign - 1) / kExtendAlign *
        kExtendAlign;
    // Reserve the final length in one step so the file does not fragment; unlike a
    // zero-filling fallback this never writes data.
    if (::fallocate(*fd, 0, 0, static_cast<off_t>(target)) != 0 && static_cast<uint64_t>(st.st_size) < target)
      (void)::ftruncate(*fd, static_cast<off_t>(target));
  }
  return 0;
}

void set_finalise_fault_for_test(int (*hook)()) { g_finalise_fault.store(hook); }

uint32_t finalise_file(int fd, uint64_t size, uint32_t mtime, uint32_t attributes) {
  uint32_t rc = 0;
  // Read once into a local, so a hook removed meanwhile cannot turn null between the test and the
  // call.
  int (*fault)() = g_finalise_fault.load();
  if (const int err = fault != nullptr ? fault() : 0) rc = platform::errnoToWin32(err);
  if (rc == 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) rc = platform::errnoToWin32(errno);
  // Times come after the length, because truncating would update the modification time.
  if (rc == 0) rc = set_times_attributes(fd, mtime, attributes);
  ::close(fd);
  return rc;
}

uint32_t set_times_attributes(int fd, uint32_t mtime, uint32_t attributes) {
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  if (::futimens(fd, times) != 0) return platform::errnoToWin32(errno);
  // Through the descriptor's own entry, so the attributes land on the very file written.
  return swarmel::write_windows_attributes(descriptor_path(fd), attributes);
}

// The path is valid just while fd is open, and within this process.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
