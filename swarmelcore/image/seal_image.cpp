#include "swarmelcore/image/seal_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "swarmelcore/base/file_lock.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"

namespace swarmel {
namespace {

std::atomic<void (*)()> g_rename_hook{nullptr};

// A tag file left read-only (copied in, or by a user) would pass its mode on to the file that
// replaces it, and a read-only ".fpt" cannot be mapped for writing when the folder is opened
// again: each tag file gets normal attributes before it is replaced. Only a regular file is
// touched (a link planted in its place is not followed); a failure here shows in the write
// that follows, or not at all.
void reset_before_replace(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) reset_windows_attributes(path);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

uint32_t remove_file(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  const uint32_t rc = platform::errnoToWin32ForPath(errno, path);
  log_error(rc, "delete", path);
  return rc;
}

uint32_t rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  const uint32_t rc = platform::errnoToWin32ForPath(errno, to);
  log_error(rc, "rename", from);
  return rc;
}

// The metadata folder locked exclusively, without waiting: seals and settles of one folder in
// different processes take turns through it.
class SealLock {
 public:
  ~SealLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t take(const TagPath& tag) {
    fd_ = ::open(tag.metadata_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return platform::errnoToWin32ForPath(errno, tag.metadata_folder());
    return lock_now(fd_, true);
  }
  // Makes the renames so far durable.
  void sync() const { (void)::fsync(fd_); }

 private:
  int fd_ = -1;
};

struct SealPaths {
  std::string tor, fpt, fpt_new;
  SealPaths(const TagPath& tag, std::string_view container_ext, std::string_view raw_ext)
      : tor(tag.with(container_ext)), fpt(tag.with(raw_ext)), fpt_new(fpt + std::string(kSealTempSuffix)) {}
};

// Whether the raw image's temporary names the ContentId of the container in place.
bool temporary_matches_container(const SealPaths& p) {
  uint8_t id[16];
  const int fd = ::open(p.fpt_new.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool read = ::pread(fd, id, sizeof id, 0) == static_cast<ssize_t>(sizeof id);
  ::close(fd);
  TorrentImage container;
  return read && load_torrent_image(p.tor, container) == 0 && std::memcmp(container.bytes.data(), id, 16) == 0;
}

// The decision of settle_interrupted_seal, under the caller's SealLock and, when the caller
// has taken it, its hold of the raw image.
uint32_t settle_locked(const SealPaths& p, const SealLock& lock, const RawImageHold* held) {
  if (!exists(p.fpt_new)) return 0;
  if (!temporary_matches_container(p)) return remove_file(p.fpt_new);  // never published
  RawImageHold own;
  if (held == nullptr) {
    if (uint32_t rc = own.take(p.fpt)) {
      log_error(rc, "settle", p.fpt);
      return rc;
    }
  }
  reset_before_replace(p.fpt);
  const uint32_t rc = rename_file(p.fpt_new, p.fpt);
  lock.sync();
  return rc;
}

}  // namespace

uint32_t settle_interrupted_seal(const TagPath& tag, std::string_view container_ext, std::string_view raw_ext) {
  const SealPaths p(tag, container_ext, raw_ext);
  if (!exists(p.fpt_new)) return 0;  // the usual case: nothing was cut short
  SealLock lock;
  if (lock.take(tag) != 0) return 0;  // a seal under way finishes the pair itself
  return settle_locked(p, lock, nullptr);
}

uint32_t seal_folder_image(const TagPath& tag, ctorrent& t, std::string_view container_ext, std::string_view raw_ext) {
  const SealPaths p(tag, container_ext, raw_ext);
  SealLock lock;
  if (uint32_t rc = lock.take(tag)) {
    log_error(rc, "save", p.fpt);
    return rc;
  }
  // Nothing is written while the folder is open: its container and raw image stay a pair.
  RawImageHold hold;
  if (uint32_t rc = hold.take(p.fpt)) {
    log_error(rc, "save", p.fpt);
    return rc;
  }
  if (uint32_t rc = settle_locked(p, lock, &hold)) return rc;

  // The raw image is written first, under its temporary name, and the container then replaces
  // the old one: from that moment the temporary names the published ContentId.
  t.mark_empty();
  content_digest(t.image());
  std::vector<uint8_t> normalised;
  try {
    normalised.assign(t.image(), t.image() + image_end(t.image()));
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  t.mark_complete();
  if (uint32_t rc = save_raw_image(p.fpt_new, t.image(), &hold)) {
    log_error(rc, "save", p.fpt_new);
    (void)remove_file(p.fpt_new);
    return rc;
  }
  reset_before_replace(p.tor);
  if (uint32_t rc = save_container(p.tor, normalised.data())) {
    log_error(rc, "save", p.tor);
    (void)remove_file(p.fpt_new);
    return rc;
  }
  if (void (*hook)() = g_rename_hook.load()) hook();
  reset_before_replace(p.fpt);
  // A failure here leaves the new container beside the raw image's temporary: the next settle
  // finishes the pair.
  const uint32_t rc = rename_file(p.fpt_new, p.fpt);
  lock.sync();
  return rc;
}

void set_seal_rename_hook_for_test(void (*hook)()) { g_rename_hook.store(hook); }

}  // namespace swarmel
