#include "swarmelsrv/store/folder_db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "enginecommon/log_writer.h"
#include "enginecommon/positioned_io.h"
#include "platform/win_error.h"

namespace swarmelsrv {

namespace {

constexpr size_t kFreeListStartCapacity = 384;
constexpr uint64_t kPagesPerRead = 256;  // 1 MiB

}  // namespace

FolderDb::~FolderDb() { close(); }

void FolderDb::log_error(const char* what, uint32_t code, uint64_t offset) {
  char line[96];
  std::snprintf(line, sizeof line, "err(%u): %s database page %" PRIu64 ".\r\n", code, what, offset);
  if (log_) {
    log_(0, line);
  } else {
    log_printf(0, "%s", line);
  }
}

uint32_t FolderDb::open(const std::string& path, const LoadCallback& on_record, Access access) {
  close();
  free_slots_.reserve(kFreeListStartCapacity);
  writable_ = access == Access::kReadWrite;
  const int flags = writable_ ? (O_RDWR | O_CREAT | O_DSYNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return platform::errnoToWin32ForPath(errno, path);
  // The lock stands in for the exclusive share mode: one engine per database file.
  if (writable_ && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? platform::kErrorSharingViolation : platform::errnoToWin32(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    return platform::errnoToWin32(err);
  }
  fd_ = fd;
  const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kLoadCap);
  for (uint64_t pos = 0; pos < size;) {
    // Pages are contiguous within a pool block, so one read fills a run of them.
    size_t pages = 0;
    uint8_t* run = pool_.take_run(std::min<uint64_t>(kPagesPerRead, (size - pos + kPageBytes - 1) / kPageBytes), &pages);
    if (!run) {
      close();
      return platform::kErrorNotEnoughMemory;
    }
    const uint64_t run_bytes = pages * uint64_t{kPageBytes};
    uint64_t done = 0;
    const int injected = fault_ ? fault_(IoOp::kRead, pos) : 0;
    const uint32_t rc = injected ? platform::errnoToWin32(injected)
                                 : read_up_to(fd_, run, std::min(run_bytes, size - pos), pos, &done);
    if (rc != 0) {
      log_error("read", rc, pos);
      close();
      return rc;
    }
    std::memset(run + done, 0, run_bytes - done);
    for (uint64_t off = 0; off < run_bytes; off += FolderRecord::kSize) {
      auto* slot = reinterpret_cast<FolderRecord*>(run + off);
      const uint64_t slot_pos = pos + off;
      // A slot cut by the end of the file (or by the cap) is never live.
      const bool whole = done >= off + FolderRecord::kSize;
      if (whole && slot->slot_offset() == slot_pos && slot->is_live_marked() && on_record(*slot) == 0) continue;
      slot->set_slot_offset(slot_pos);
      slot->mark_free();
      free_slots_.push_back(slot);
    }
    pos += run_bytes;
    next_slot_offset_ = pos;
  }
  change_counter_ = 1;
  return 0;
}

void FolderDb::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    pool_.reset();
  }
  free_slots_.clear();
  next_slot_offset_ = 0;
  change_counter_ = 0;
}

FolderRecord* FolderDb::allocate_slot() {
  if (fd_ < 0 || !writable_) return nullptr;
  if (!free_slots_.empty()) {
    FolderRecord* slot = free_slots_.back();
    free_slots_.pop_back();
    slot->mark_live();
    return slot;
  }
  uint8_t* page = pool_.take();
  if (!page) return nullptr;
  auto* first = reinterpret_cast<FolderRecord*>(page);
  auto* second = reinterpret_cast<FolderRecord*>(page + FolderRecord::kSize);
  first->set_slot_offset(next_slot_offset_);
  first->mark_free();
  free_slots_.push_back(first);
  second->set_slot_offset(next_slot_offset_ + FolderRecord::kSize);
  second->mark_live();
  next_slot_offset_ += kPageBytes;
  return second;
}

uint32_t FolderDb::write_page(const FolderRecord* slot) {
  ++change_counter_;
  if (fd_ < 0) return platform::kErrorInvalidHandle;
  if (!writable_) return platform::kErrorAccessDenied;
  const auto* page = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(slot) & ~uintptr_t{kPageBytes - 1});
  const uint64_t offset = slot->slot_offset() & ~uint64_t{kPageBytes - 1};
  const int injected = fault_ ? fault_(IoOp::kWrite, offset) : 0;
  const uint32_t rc = injected ? platform::errnoToWin32(injected) : write_at(fd_, page, kPageBytes, offset);
  if (rc != 0) log_error("write", rc, offset);
  return rc;
}

uint32_t FolderDb::free_slot(FolderRecord* slot) {
  release_slot(slot);
  return write_page(slot);
}

void FolderDb::release_slot(FolderRecord* slot) {
  if (fd_ < 0) return;  // slots of a closed database are gone
  slot->mark_free();
  free_slots_.push_back(slot);
}

}  // namespace swarmelsrv
