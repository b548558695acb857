/*
 * Writes queued ranges to disk on one background thread. enqueue pushes a range under queue_lock_
 * and sets wake_; run pops the newest, and write_range checks it, picks the one-file or many-file
 * path and frees its buffer before the result is posted. The one-file path writes first, then sets
 * present bits, then lowers the count in the file's state word, and finalises the file when that
 * count reaches 0. The descriptor cache has no lock here: the writer thread uses it, and stop
 * clears it after the join.
 */
#include "swarmelcore/folder/write_behind.h"

#include <unistd.h>

#include <new>

#include "enginecommon/log_writer.h"
#include "enginecommon/positioned_io.h"
#include "platform/completion_port.h"
#include "platform/win_error.h"
#include "swarmelcore/base/library_pools.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/folder_files.h"

using namespace swarmel;

namespace {
// The low 28 bits of a state word count the sectors still missing; the top four bits are state and
// must survive the countdown.
constexpr uint32_t kCountMask = 0x0FFFFFFF;
}

write_behind::write_behind(shared_folder& folder) : folder_(folder) { queue_.reserve(kInitialQueue); }

write_behind::~write_behind() { stop(); }

uint32_t write_behind::start() {
  try {
    thread_ = platform::Thread([this] { run(); }, "write_behind");
  } catch (const std::exception&) {
    return platform::kErrorNotEnoughMemory;
  }
  return 0;
}

void write_behind::stop() {
  if (!thread_.joinable()) return;
  // The flag is stored before the wake-up. In the reverse order the thread could wake, read the
  // old value and sleep for up to kIdleWaitMs more.
  stop_.store(kStopValue);
  wake_.set();
  thread_.join();
  write_fds_.clear();
}

uint32_t write_behind::enqueue(const folder_range& r) {
  queue_lock_.acquire();
  try {
    // Growing by half before the push means a failed allocation leaves the queue as it was and the
    // buffer with the caller. A full queue of 6144 grows to 6144 + 3072 + 1 = 9217.
    if (queue_.size() == queue_.capacity()) queue_.reserve(queue_.capacity() + (queue_.capacity() + 1) / 2 + 1);
    queue_.push_back(r);
  } catch (const std::bad_alloc&) {
    queue_lock_.release();
    return platform::kErrorOutOfMemory;
  }
  busy_.store(static_cast<int64_t>(queue_.size()), std::memory_order_release);
  queue_lock_.release();
  wake_.set();
  return 0;
}

void write_behind::run() {
  for (;;) {
    queue_lock_.acquire();
    // Stored before the pop, so the range about to be written still counts. With one range left,
    // busy() stays 1 through the write and the post, and falls to 0 on the next pass.
    busy_.store(static_cast<int64_t>(queue_.size()), std::memory_order_release);
    if (!queue_.empty()) {
      // Copied out so that the lock is not held during disk work, when enqueue may reallocate the
      // queue.
      folder_range r = queue_.back();
      queue_.pop_back();
      queue_lock_.release();
      const uint32_t result = write_range(r);
      if (r.completion_port != nullptr) {
        if (uint32_t rc = r.completion_port->post(result, r.completion_key, reinterpret_cast<void*>(r.completion_key)))
          log_printf(0, "err(%u): post(range[%u, %u]).\r\n", rc, r.first_sector, r.last_sector);
      }
      continue;
    }
    queue_lock_.release();
    if (stop_.load() == kStopValue) return;
    wake_.wait(kIdleWaitMs);
  }
}

void write_behind::release(folder_range& r) {
  library_block_pool().free(r.buffer, r.size_class);
  r.buffer = nullptr;
}

uint32_t write_behind::write_range(folder_range& r) {
  // A rejected range still gives its buffer back, as the writer owns it by now.
  if (r.first_sector > r.last_sector || r.last_sector > folder_.last_data_sector()) {
    release(r);
    return platform::kErrorInvalidBlock;
  }
  const uint32_t file = folder_.file_of_sector(r.first_sector);
  // Computed in 64 bits. A file starting at sector 10 with 4 sectors ends at 13, so range 12 to 13
  // stays within it and 12 to 14 goes across files.
  const uint64_t last_of_file = uint64_t{folder_.file_first_sector(file)} + folder_.file_sector_count(file) - 1;
  const uint32_t rc = r.last_sector <= last_of_file ? write_within_file(r, file) : write_across_files(r, file);
  release(r);
  return rc;
}

// On success *kept says who owns the descriptor: the cache if true, the caller if false. On
// failure there is nothing to close.
uint32_t write_behind::write_fd(uint32_t file, int* fd, bool* kept) {
  *fd = write_fds_.find(file);
  *kept = *fd >= 0;
  if (*kept) return 0;
  const std::string rel = folder_.file_path(file);
  const uint32_t rc = write_fds_.open_making_room(
      [&](int* out) { return open_file_for_write(folder_.root_fd(), rel, folder_.file_size(file), out); }, fd);
  if (rc != 0) {
    log_error(rc, "open", folder_.root() + rel);
    return rc;
  }
  // When the budget is spent the descriptor is not kept and the caller closes it after use.
  *kept = write_fds_.keep(file, *fd);
  return 0;
}

uint32_t write_behind::write_within_file(folder_range& r, uint32_t file) {
  int fd = -1;
  bool kept = false;
  if (uint32_t rc = write_fd(file, &fd, &kept)) return rc;
  const uint64_t offset = uint64_t{r.first_sector - folder_.file_first_sector(file)} * kSectorBytes;
  // A failed write returns before any flag or count changes, so the range still counts as missing.
  if (uint32_t rc = write_at(fd, r.buffer, r.byte_length, offset)) {
    if (kept) write_fds_.drop(file); else ::close(fd);
    log_error(rc, "write", folder_.root() + folder_.file_path(file));
    return rc;
  }
  // A sector written twice (the same range asked of two peers) is counted once.
  uint32_t newly = 0;
  // The flags returned are those from before the bit was set. For range 8 to 10 with 9 already
  // present, newly is 2.
  for (uint32_t k = r.first_sector; k <= r.last_sector; ++k)
    if ((folder_.sector_flags_or(k, kSectorPresent) & kSectorPresent) == 0) ++newly;
  auto state = folder_.state_word(file);
  uint32_t word = state.load(std::memory_order_relaxed), next;
  // A failed exchange reloads word and the sum is redone. The count stops at 0 so that it cannot
  // borrow from the state bits: 0xF0000003 less 3 gives 0xF0000000, and the file is finalised.
  do {
    const uint32_t count = word & kCountMask;
    next = (word & ~kCountMask) | (count > newly ? count - newly : 0);
  } while (!state.compare_exchange_weak(word, next, std::memory_order_relaxed));
  if ((next & kCountMask) != 0) {
    if (!kept) ::close(fd);
    return 0;
  }
  // The cache must forget the descriptor before finalise, since nothing here uses or closes it
  // afterwards.
  if (kept) write_fds_.take(file);
  if (uint32_t rc = finalise(file, fd)) {
    // Take the range back so that it is asked for again and the file finalised then.
    uint32_t taken = 0;
    for (uint32_t k = r.first_sector; k <= r.last_sector; ++k) {
      folder_.sector_flags_and(k, static_cast<uint8_t>(~kSectorPresent));
      ++taken;
    }
    // Replaces the bare kStateNotFinal that finalise stored. Taking back sectors 8 to 10 leaves a
    // count of 3, so writing them again reaches 0 and retries the finalise.
    state.store(kStateNotFinal | taken, std::memory_order_relaxed);
    return rc;
  }
  return 0;
}

// The buffer holds whole files back to back, each at most one sector long. Files of 100 and 250
// bytes are read from positions 0 and 100, and each is written at offset 0 of its own file.
uint32_t write_behind::write_across_files(folder_range& r, uint32_t file) {
  const auto* data = static_cast<const uint8_t*>(r.buffer);
  uint64_t done = 0;
  // Every file is tried; the first failure is the range's result, so that the caller learns of
  // a full disk here as it does from a range within one file.
  uint32_t first_failure = 0;
  for (uint32_t j = file; done < r.byte_length; ++j) {
    const uint64_t size = j < folder_.file_count() ? folder_.file_size(j) : 0;
    if (j >= folder_.file_count() || folder_.file_first_sector(j) > r.last_sector || size > kSectorBytes ||
        size > r.byte_length - done) {
      log_printf(0, "err(w): range[%u, %u] exceed over the end of files.\r\n", r.first_sector, r.last_sector);
      return kRangeBusy;
    }
    int fd = -1;
    bool kept = false;
    uint32_t rc = write_fd(j, &fd, &kept);
    if (rc == 0) {
      if (kept) write_fds_.take(j);
      rc = write_at(fd, data + done, size, 0);
      if (rc != 0) {
        log_error(rc, "write", folder_.root() + folder_.file_path(j));
        ::close(fd);
      } else if ((rc = finalise(j, fd)) == 0) {
        // Set only once the file is finalised, so a failure needs no taking back as in
        // write_within_file.
        folder_.sector_flags_or(folder_.file_first_sector(j), kSectorPresent);
      }
    }
    if (rc != 0 && first_failure == 0) first_failure = rc;
    // Advances after a failure too, or the next file would get the wrong bytes.
    done += size;
  }
  return first_failure;
}

uint32_t write_behind::finalise(uint32_t file, int fd) {
  const uint8_t* rec = folder_.file_record(file);
  const uint32_t rc = finalise_file(fd, folder_.file_size(file), load_u32(rec + file_rec::kMtime),
                                    load_u32(rec + file_rec::kAttributes));
  if (rc != 0) {
    folder_.state_word(file).store(kStateNotFinal, std::memory_order_relaxed);
    log_error(rc, "finalise", folder_.root() + folder_.file_path(file));
    return rc;
  }
  folder_.state_word(file).store(0, std::memory_order_relaxed);
  return 0;
}
