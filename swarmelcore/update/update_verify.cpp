/*
 * Walks the new image's files from last to first and records, per file and sector, how far the
 * disk agrees. A file's state starts as not final and is replaced once its check has run to the
 * end, so a cancel or a recreated file leaves the mark standing. Sectors are read into the run's
 * shared buffer, which must be allocated beforehand.
 */
#include "swarmelcore/update/update_verify.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/base/windows_time.h"
#include "swarmelcore/update/update_io.h"

namespace swarmel {
namespace {

constexpr uint32_t kStateTimesDiffer = 0x30000000;
constexpr uint32_t kStateSizeDiffers = 0x40000000;
constexpr uint64_t kReadSmallerFrom = 65536;

// Honours a status that is already -1 as well as a stop asked for now, so run_verification can
// choose its result from the status alone.
bool cancelled(fs_progress* p) {
  if (progress_step(p) != 0) p->status = -1;
  return p->status == -1;
}

void recreate_empty(UpdateRun& run, const std::string& rel) {
  (void)run.folder.remove(rel);
  int fd = -1;
  if (uint32_t rc = run.folder.create_new(rel, &fd)) {
    log_error(rc, "create", rel);
    return;
  }
  ::close(fd);
}

}  // namespace

uint32_t run_verification(UpdateRun& run, bool quick) {
  ctorrent& n = *run.next;
  fs_progress* pr = run.progress;
  progress_begin(pr, 1, n.get_file_count(), n.get_total_bytes());
  (void)pr->callback(pr);
  uint8_t* buf = run.buffer.get();
  for (uint32_t i = n.get_file_count(); i-- > 0;) {
    pr->items_done++;
    if (cancelled(pr)) break;
    auto& f = n.file_record(i);
    f.set_state_word(f.state_word() | kStateNotFinal);
    const uint64_t size = f.size();
    // Files this small are not read; they count as done and stay marked not final.
    if (size <= kInlineMax) {
      pr->bytes_done += size;
      continue;
    }
    const std::string rel = file_rel_path(run.folder, f);
    int fd = -1;
    struct stat st {};
    const bool opened = run.folder.open_read(rel, &fd) == 0;
    if (!opened || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      if (fd >= 0) ::close(fd);
      recreate_empty(run, rel);
      pr->bytes_done += size;
      continue;
    }
    uint32_t state = 0;
    if (image_time_from_timespec(st.st_mtim) != f.unix_time() || FolderRoot::attributes(fd, st) != f.attributes())
      state |= kStateTimesDiffer;
    const uint64_t on_disk = static_cast<uint64_t>(st.st_size);
    uint64_t read_end = size;
    if (on_disk != size) {
      state |= kStateSizeDiffers;
      // A short file is read in whole sectors: 100000 bytes on disk give 3 * 32768 = 98304. Below
      // 65536 bytes nothing is read.
      if (on_disk < size) read_end = on_disk < kReadSmallerFrom ? 0 : on_disk / kSectorBytes * kSectorBytes;
    } else if (quick && (state & kStateTimesDiffer) == 0) {
      for (uint64_t k = 0; k < f.sector_count(); ++k)
        sec_flags(n.sector_record(f.first_sector() + k).record()) |= kSectorPresent;
      pr->bytes_done += size;
      // The state is 0 here, so storing it clears the not-final mark.
      f.set_state_word(state);
      ::close(fd);
      continue;
    }
    if (read_end == 0) pr->bytes_done += size;
    bool stop = false;
    for (uint64_t k = 0; k * kSectorBytes < read_end && !stop; ++k) {
      auto& s = n.sector_record(f.first_sector() + k);
      const uint32_t len = s.length();
      uint32_t err = 0;
      // Rounding up makes a final sector of 5000 bytes ask for 8192; a file that runs on past it
      // returns more than len, and the sector counts as missing.
      const int64_t got =
          update_read(UpdateIoKind::kVerifyRead, fd, buf, round_up_4k(len), k * kSectorBytes, &err);
      if (got == static_cast<int64_t>(len) && s.verify(buf, len)) {
        sec_flags(s.record()) |= kSectorPresent;
      } else {
        sec_flags(s.record()) &= static_cast<uint8_t>(~kSectorPresent);
        state |= kStateMissing;
      }
      pr->bytes_done += len;
      stop = cancelled(pr);
    }
    ::close(fd);
    // Leaves before the state is stored, so this file stays not final although its checked sectors
    // keep their bits.
    if (stop) break;
    // A short file fails read_end == size, since its tail was not read, and keeps its differing
    // state.
    if ((state & kStateMissing) == 0 && (state & kStateChanged) != 0 && read_end == size) {
      int wfd = -1;
      uint32_t rc = run.folder.open_update(rel, size, &wfd);
      if (rc == 0) rc = FolderRoot::finalise(wfd, size, f.unix_time(), f.attributes());
      if (rc != 0) log_error(rc, "finalise", rel);
      state = rc == 0 ? 0 : kStateNotFinal;
    }
    f.set_state_word(state);
  }
  return pr->status == -1 ? platform::kErrorCancelled : 0;
}

}  // namespace swarmel
