/*
 * Runs the last phase of planning: puts the sectors that can be had locally into the new files,
 * gives finished files their size, time and attributes, and saves the image. The walk over the
 * file records sends each unfinished file down one of two paths, by sectors or straight from its
 * record when the content is small enough. Both paths note their outcome in the shared image's
 * sector flags and state words, so the image is saved only after the walk.
 */
#include "swarmelcore/update/update_apply.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "enginecommon/log_writer.h"
#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/torrent_image.h"
#include "swarmelcore/update/update_io.h"

namespace swarmel {
namespace {

// Or-ed over the count of missing sectors: three missing and no kStateChanged bits give
// 0xC0000003.
constexpr uint32_t kStateStillNeeded = 0xC0000000;

class Apply {
 public:
  // run.next must be set; it is dereferenced here.
  explicit Apply(UpdateRun& run) : run_(run), n_(*run.next), pr_(run.progress) {}
  ~Apply() {
    if (patch_fd_ >= 0) ::close(patch_fd_);
  }
  uint32_t run();

 private:
  void apply_file(ctorrent::vfile& f);
  void write_inline(ctorrent::vfile& f);
  // Fills the buffer with the sector's bytes from the patch file, the work file or its pattern;
  // false when they cannot be had whole and right.
  bool sector_bytes(ctorrent::vsector& s, uint8_t* buf);

  UpdateRun& run_;
  ctorrent& n_;
  fs_progress* pr_;
  int patch_fd_ = -1;
  // Set before the first open, so a patch file that fails to open is not tried again and its
  // sectors end up missing.
  bool patch_tried_ = false;
};

bool Apply::sector_bytes(ctorrent::vsector& s, uint8_t* buf) {
  const uint32_t len = s.length();
  if (s.period() != 0) return s.copy_data(buf) == len;
  const uint8_t fl = s.flags();
  uint32_t err = 0;
  int64_t got = -1;
  if ((fl & kSectorPatch) != 0) {
    if (!patch_tried_) {
      patch_tried_ = true;
      (void)run_.folder.open_read(kPatchRelPath, &patch_fd_);
    }
    if (patch_fd_ >= 0)
      got = update_read(UpdateIoKind::kPatchRead, patch_fd_, buf, round_up_4k(len), sec_offset(s.record()), &err);
  } else {
    got = run_.work.read(sec_offset(s.record()), buf, round_up_4k(len), &err);
  }
  // The read asks for a rounded-up length, so a short count is fine if it covers the sector: for
  // 10000 bytes, 12288 are requested and 10000 suffice.
  return got >= static_cast<int64_t>(len) && s.verify(buf, len);
}

void Apply::apply_file(ctorrent::vfile& f) {
  const uint64_t size = f.size();
  const std::string rel = file_rel_path(run_.folder, f);
  // Keeps only the kStateChanged bits; the rest of the word restarts as a count of missing
  // sectors.
  uint32_t state = f.state_word() & kStateChanged;
  uint64_t settled = 0;
  int fd = -1;
  uint8_t* buf = run_.buffer.get();
  for (uint64_t k = 0; k < f.sector_count(); ++k) {
    auto& s = n_.sector_record(f.first_sector() + k);
    uint8_t& fl = sec_flags(s.record());
    if ((fl & kSectorPresent) != 0) {
      settled += s.length();
      continue;
    }
    // No pattern, patch or staged copy: there is no local source, so the sector stays missing.
    if (s.period() == 0 && (fl & (kSectorPatch | kSectorStaged)) == 0) {
      ++state;
      continue;
    }
    bool done = sector_bytes(s, buf);
    // Opened only once there are verified bytes to write. After a failed open, the next obtainable
    // sector tries again.
    if (done && fd < 0) {
      if (uint32_t rc = run_.folder.open_update(rel, size, &fd)) {
        log_printf(0, "err(%u): cannot uptate file(%s).", rc, (run_.folder.path() + "/" + rel).c_str());
        fd = -1;
        done = false;
      }
    }
    if (done) done = update_write(UpdateIoKind::kTargetWrite, fd, buf, s.length(), k * kSectorBytes) == 0;
    if (done) {
      // Marked present only after the write succeeded, because the saved image carries this flag.
      fl = static_cast<uint8_t>((fl & ~kSectorStaged) | kSectorPresent);
      settled += s.length();
    } else {
      // Dropping the source flags leaves a plainly missing sector, which the transfer then
      // fetches.
      fl = static_cast<uint8_t>(fl & ~(kSectorStaged | kSectorPatch));
      ++state;
    }
  }
  // Counted even for an unfinished file, so total minus complete is just the missing sectors.
  pr_->bytes_complete += settled;
  if (settled < size) {
    if (fd >= 0) ::close(fd);
    f.set_state_word(state | kStateStillNeeded);
    return;
  }
  // Every sector was already in place, so the file is opened just to set its size, time and
  // attributes.
  if (fd < 0) {
    if (uint32_t rc = run_.folder.open_update(rel, size, &fd)) {
      log_printf(0, "err(%u): cannot uptate file(%s).", rc, (run_.folder.path() + "/" + rel).c_str());
      f.set_state_word(state);
      return;
    }
  }
  const uint32_t rc = FolderRoot::finalise(fd, size, f.unix_time(), f.attributes());
  if (rc != 0) log_error(rc, "finalise", rel);
  f.set_state_word(rc == 0 ? 0 : kStateNotFinal);
  pr_->files_complete++;
}

void Apply::write_inline(ctorrent::vfile& f) {
  const std::string rel = file_rel_path(run_.folder, f);
  auto& s = n_.sector_record(f.first_sector());
  int fd = -1;
  uint32_t rc = run_.folder.create_new(rel, &fd);
  // The sector record holds the file's bytes themselves; an empty file is created without a write.
  if (rc == 0 && f.size() != 0) rc = update_write(UpdateIoKind::kTargetWrite, fd, s.record(), f.size(), 0);
  if (rc == 0) {
    sec_flags(s.record()) |= kSectorPresent;
    rc = FolderRoot::finalise(fd, f.size(), f.unix_time(), f.attributes());
    // finalise has taken over the descriptor, so the close below must skip it.
    fd = -1;
  }
  if (fd >= 0) ::close(fd);
  if (rc != 0) {
    log_error(rc, "write", rel);
    f.set_state_word(kStateNotFinal);
    return;
  }
  f.set_state_word(0);
  pr_->bytes_complete += f.size();
  pr_->files_complete++;
}

// Callback results are discarded, so a cancel request does not stop this phase.
uint32_t Apply::run() {
  progress_begin(pr_, 2, n_.get_file_count(), n_.get_total_bytes());
  (void)pr_->callback(pr_);
  for (uint32_t i = n_.get_file_count(); i-- > 0;) {
    auto& f = n_.file_record(i);
    pr_->items_done++;
    pr_->bytes_done += f.size();
    (void)progress_step(pr_);
    if (f.state_word() == 0) {
      pr_->bytes_complete += f.size();
      pr_->files_complete++;
    } else if (f.size() > kInlineMax) {
      apply_file(f);
    } else {
      write_inline(f);
    }
  }
  if (patch_fd_ >= 0) ::close(patch_fd_);
  // Reset so the destructor does not close the descriptor twice.
  patch_fd_ = -1;
  run_.work.close();

  const uint32_t rc = save_raw_image(run_.tag.with(".fpt"), n_.image());
  if (rc != 0) log_error(rc, "save", run_.tag.with(".fpt"));
  // The final status is what remains of the mode, for example 8 after a quick verification, and is
  // set even if the save failed.
  pr_->status = static_cast<int32_t>(run_.mode);
  pr_->items_done = pr_->items_total;
  pr_->bytes_done = pr_->bytes_total;
  (void)pr_->callback(pr_);
  log_printf(0, "\r\n完成=%llu\r\n下载=%llu\r\n--------\r\n", static_cast<unsigned long long>(pr_->bytes_complete),
             static_cast<unsigned long long>(pr_->bytes_total - pr_->bytes_complete));
  return rc;
}

}  // namespace

uint32_t run_apply(UpdateRun& run) {
  Apply apply(run);
  return apply.run();
}

}  // namespace swarmel
