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

// A slot of zeros never held a record (a hole, or a page the system extended the file with).
bool all_zero(const FolderRecord& slot) {
  const uint8_t* b = slot.bytes();
  return std::all_of(b, b + FolderRecord::kSize, [](uint8_t v) { return v == 0; });
}

}  // namespace

FolderDb::~FolderDb() { close(); }

void FolderDb::log_line(const std::string& line) {
  if (log_) {
    log_(0, line);
  } else {
    log_printf(0, "%s", line.c_str());
  }
}

void FolderDb::log_error(const char* what, uint32_t code, uint64_t offset) {
  char line[96];
  std::snprintf(line, sizeof line, "err(%u): %s database page %" PRIu64 ".\r\n", code, what, offset);
  log_line(line);
}

void FolderDb::log_dropped(uint64_t offset, const char* why) {
  char line[160];
  std::snprintf(line, sizeof line, "err: database slot %" PRIu64 " dropped: %s.\r\n", offset, why);
  log_line(line);
  ++dropped_;
}

// The file as it was, byte for byte, beside it: the folders of the dropped slots may still be
// read from it after the engine has reused their slots. An earlier copy is kept: it is the one
// taken before any of those slots was written over.
void FolderDb::keep_bad_copy(const std::string& path, uint64_t size) {
  const std::string bad = path + ".bad";
  struct stat st {};
  if (::lstat(bad.c_str(), &st) == 0) {
    log_line("database damaged, an earlier copy is kept as " + bad + ".\r\n");
    return;
  }
  const std::string temp = bad + ".tmp";
  uint32_t rc = 0;
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    rc = platform::errnoToWin32(errno);
  } else {
    std::vector<uint8_t> buffer(kPagesPerRead * kPageBytes);
    for (uint64_t pos = 0; pos < size && rc == 0;) {
      uint64_t done = 0;
      rc = read_up_to(fd_, buffer.data(), std::min<uint64_t>(buffer.size(), size - pos), pos, &done);
      if (rc == 0 && done == 0) break;  // the file shrank meanwhile: copy what there was
      if (rc == 0) rc = write_at(out, buffer.data(), static_cast<size_t>(done), pos);
      pos += done;
    }
    if (rc == 0 && ::fsync(out) != 0) rc = platform::errnoToWin32(errno);
    if (::close(out) != 0 && rc == 0) rc = platform::errnoToWin32(errno);
    if (rc == 0 && ::rename(temp.c_str(), bad.c_str()) != 0) rc = platform::errnoToWin32(errno);
    if (rc != 0) ::unlink(temp.c_str());
  }
  if (rc != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "err(%u): keep ", rc);
    log_line(line + bad + ".\r\n");
    return;
  }
  const std::string folder = bad.substr(0, bad.find_last_of('/') + 1);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  kept_bad_ = true;
  log_line("database damaged, kept as " + bad + ".\r\n");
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
  dropped_ = 0;
  kept_bad_ = false;
  const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kLoadCap);
  uint64_t foreign = 0, first_foreign = 0;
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
    if (done % kPageBytes != 0 && pos + done < kLoadCap) {
      // A partial last page of a cut file: whatever its slots held is lost. (The cap cuts a page
      // by design: what lies beyond it is never read.)
      char line[128];
      const uint64_t page = pos + done / kPageBytes * kPageBytes;
      std::snprintf(line, sizeof line, "err: database page %" PRIu64 " is partial (%" PRIu64 " of %u bytes), its slots dropped.\r\n",
                    page, done % kPageBytes, kPageBytes);
      log_line(line);
      ++dropped_;
    }
    std::memset(run + done, 0, run_bytes - done);
    for (uint64_t off = 0; off < run_bytes; off += FolderRecord::kSize) {
      auto* slot = reinterpret_cast<FolderRecord*>(run + off);
      const uint64_t slot_pos = pos + off;
      // A slot cut by the end of the file (or by the cap) is never live.
      const bool whole = done >= off + FolderRecord::kSize;
      // Free slots stay silent; a slot that says it is live and is not taken lost a folder.
      if (whole && slot->slot_offset() == slot_pos && slot->is_live_marked()) {
        if (const char* why = slot->invalid_reason()) {
          log_dropped(slot_pos, why);
        } else if (on_record(*slot) == 0) {
          continue;
        } else {
          log_dropped(slot_pos, "refused by the store (its root is taken)");
        }
      } else if (whole && !(slot->slot_offset() == slot_pos && slot->is_free_marked()) && !all_zero(*slot)) {
        // Neither a live nor a free slot of this position: overwritten bytes, or a page copied
        // elsewhere. Dropped as the format says, counted for one line.
        if (foreign++ == 0) first_foreign = slot_pos;
      }
      slot->set_slot_offset(slot_pos);
      slot->mark_free();
      free_slots_.push_back(slot);
    }
    pos += run_bytes;
    next_slot_offset_ = pos;
  }
  if (foreign) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "err: %" PRIu64 " database slots neither live nor free (the first at %" PRIu64 "), dropped.\r\n",
                  foreign, first_foreign);
    log_line(line);
    dropped_ += foreign;
  }
  if (dropped_ && writable_) keep_bad_copy(path, static_cast<uint64_t>(st.st_size));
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
