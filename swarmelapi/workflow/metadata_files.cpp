#include "swarmelapi/workflow/metadata_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/win_error.h"

namespace swarmelapi {

namespace {

uint32_t last_error() { return platform::errnoToWin32(errno); }

std::string tag_name(std::string_view ext) { return TagPath::name(ext); }

// The folder itself: the caller chose it, so a link in its path is the caller's to follow.
uint32_t open_root(const FolderPathText& folder, int& fd) {
  fd = ::open(folder.utf8.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? platform::errnoToWin32ForPath(errno, folder.utf8) : 0;
}

uint32_t open_beneath(int root, int& fd) {
  fd = ::openat(root, kMetadataTag, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd < 0 ? last_error() : 0;
}

}  // namespace

MetadataFolder::~MetadataFolder() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t MetadataFolder::open(const FolderPathText& folder, MetadataFolder& out) {
  int root = -1;
  if (const uint32_t rc = open_root(folder, root)) return rc;
  const uint32_t rc = open_beneath(root, out.fd_);
  ::close(root);
  return rc;
}

uint32_t MetadataFolder::create(const FolderPathText& folder, MetadataFolder& out) {
  if (::mkdir(folder.utf8.c_str(), 0755) != 0 && errno != EEXIST)
    return platform::errnoToWin32ForPath(errno, folder.utf8);
  int root = -1;
  if (const uint32_t rc = open_root(folder, root)) return rc;
  uint32_t rc = 0;
  if (::mkdirat(root, kMetadataTag, 0755) != 0 && errno != EEXIST) rc = last_error();
  if (rc == 0) rc = open_beneath(root, out.fd_);
  ::close(root);
  return rc;
}

bool MetadataFolder::exists(std::string_view ext) const {
  struct stat st {};
  return ::fstatat(fd_, tag_name(ext).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t MetadataFolder::make_normal(std::string_view ext) const {
  const std::string name = tag_name(ext);
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return 0;
  // The entry may have been swapped for a link since: the no-follow form refuses to chmod one.
  if (::fchmodat(fd_, name.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return 0;
}

uint32_t MetadataFolder::remove(std::string_view ext) const {
  return ::unlinkat(fd_, tag_name(ext).c_str(), 0) == 0 ? 0 : last_error();
}

uint32_t MetadataFolder::move(std::string_view from, std::string_view to) const {
  const std::string a = tag_name(from), b = tag_name(to);
  if (::renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without the flag: a hard link cannot replace either.
  if (::linkat(fd_, a.c_str(), fd_, b.c_str(), 0) != 0) return last_error();
  return ::unlinkat(fd_, a.c_str(), 0) == 0 ? 0 : last_error();
}

uint32_t MetadataFolder::write_test() const {
  const std::string probe = tag_name(".tor.download.") + std::to_string(::getpid()) + "." + std::to_string(::gettid());
  int fd = ::openat(fd_, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier probe of a thread with the same ids that did not finish.
    ::unlinkat(fd_, probe.c_str(), 0);
    fd = ::openat(fd_, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) return last_error();
  ::close(fd);
  ::unlinkat(fd_, probe.c_str(), 0);
  return 0;
}

}  // namespace swarmelapi
