/*
 * Fills a new version of a folder from the old version's files before anything is downloaded. Both
 * images stay in memory and the steps talk through them: sector flags tell what is on disk, staged
 * or in the patch file, and the low bits of an old file's state word count the new files that want
 * it. name_match leaves unfinished files in work_, and the later steps walk that list, giving an
 * entry a link or copy source or settling its sectors singly. The order matters, because old files
 * are read under their old names until move_into_place deletes or replaces them.
 */
#include "swarmelcore/update/update_compare.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "enginecommon/log_writer.h"
#include "enginecommon/md5.h"
#include "platform/free_space.h"
#include "platform/win_error.h"
#include "swarmelcore/base/folded_compare.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/update/update_io.h"
#include "swarmelcore/update/update_orders.h"

namespace swarmel {
namespace {

// Compared with an old file's whole state word, flags and count together, so a flag at or above
// this bit rules the file out as a link or copy source.
constexpr uint32_t kLinkableBelow = 0x40000000;

// An index of -1 means none. find_renames sets link; make_links keeps it, turns it into copy, or
// clears both on failure, so afterwards at most one is set. An entry with neither goes through the
// sector steps.
struct WorkEntry {
  uint32_t file;      // N's file record
  int64_t same = -1;  // P's file record of the same name
  int64_t link = -1;  // P's file record to hard-link
  int64_t copy = -1;  // P's file record to copy
  uint64_t counted = 0;  // what the entry added to bytes_complete
};

int compare_names(ctorrent::vfile& a, ctorrent::vfile& b) {
  if (int c = compare_folded(a.folder(), b.folder())) return c;
  return compare_folded(a.name(), b.name());
}

class ComparePass {
 public:
  ComparePass(UpdateRun& run) : run_(run), n_(*run.next), p_(*run.prev), pr_(run.progress) {}
  ~ComparePass() {
    if (source_fd_ >= 0) ::close(source_fd_);
  }

  uint32_t run(bool scan_follows);

 private:
  uint8_t* nsec(uint64_t i) { return n_.sector_record(i).record(); }
  uint8_t* psec(uint64_t i) { return p_.sector_record(i).record(); }
  uint32_t pref(int64_t j) { return p_.file_record(static_cast<uint64_t>(j)).state_word(); }
  // A d of -1 works through unsigned wrap-around. The count shares the word with the flags, so
  // lowering a count of zero would borrow from the flag bits; find_renames tests kStateCount
  // before it subtracts.
  void add_ref(int64_t j, int32_t d) {
    auto& f = p_.file_record(static_cast<uint64_t>(j));
    f.set_state_word(f.state_word() + static_cast<uint32_t>(d));
  }

  void build_tables();
  void name_match();
  void find_renames();
  void make_links();
  void stage_from_elsewhere();
  bool stage_sector(uint8_t* ns, uint32_t file, uint64_t offset);
  void move_into_place();
  void follow_hints();
  int64_t find_by_name(ctorrent::vfile& f);
  int64_t find_by_content(ctorrent::vfile& f);
  int64_t file_of_sector(uint64_t sector);

  UpdateRun& run_;
  ctorrent& n_;
  ctorrent& p_;
  fs_progress* pr_;
  std::vector<uint32_t> by_name_, by_sector_, by_content_, p_first_;
  std::vector<WorkEntry> work_;
  int source_fd_ = -1;
  int64_t source_file_ = -1;
};

// Sorts indexes rather than records, since the image's own order must stay. Each later binary
// search has to use the same comparison its table was sorted with. p_first_ is not sorted here:
// file_of_sector relies on the old image listing its files by rising first sector.
void ComparePass::build_tables() {
  const uint32_t pf = p_.get_file_count();
  by_name_.resize(pf);
  by_content_.resize(pf);
  p_first_.resize(pf);
  for (uint32_t i = 0; i < pf; ++i) {
    by_name_[i] = by_content_[i] = i;
    p_first_[i] = p_.file_record(i).first_sector();
  }
  std::sort(by_name_.begin(), by_name_.end(),
            [&](uint32_t a, uint32_t b) { return compare_names(p_.file_record(a), p_.file_record(b)) < 0; });
  std::sort(by_content_.begin(), by_content_.end(), [&](uint32_t a, uint32_t b) {
    auto& fa = p_.file_record(a);
    auto& fb = p_.file_record(b);
    return compare_file_content(psec(fa.first_sector()), fa.size(), psec(fb.first_sector()), fb.size()) < 0;
  });
  const uint32_t last = load_u32(p_.image() + header::kLastDataSector);
  // Only file 0 is tested. When it is of inline size the table stays empty, and
  // stage_from_elsewhere then finds no old sector for any file.
  if (p_.get_file_count() > 0 && p_.file_record(0).size() > kInlineMax) {
    by_sector_.resize(uint64_t{last} + 1);
    for (uint32_t i = 0; i <= last; ++i) by_sector_[i] = i;
    std::sort(by_sector_.begin(), by_sector_.end(),
              [&](uint32_t a, uint32_t b) { return compare_sectors(psec(a), psec(b)) < 0; });
  }
}

// The 0u handed to lower_bound is a dummy; the key is f, captured by the comparison.
// find_by_content searches the same way.
int64_t ComparePass::find_by_name(ctorrent::vfile& f) {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), 0u, [&](uint32_t j, uint32_t) {
    return compare_names(p_.file_record(j), f) < 0;
  });
  if (it == by_name_.end() || compare_names(p_.file_record(*it), f) != 0) return -1;
  return *it;
}

int64_t ComparePass::find_by_content(ctorrent::vfile& f) {
  const uint8_t* sectors = nsec(f.first_sector());
  const uint64_t size = f.size();
  auto cmp = [&](uint32_t j) {
    auto& pf = p_.file_record(j);
    return compare_file_content(psec(pf.first_sector()), pf.size(), sectors, size);
  };
  auto it = std::lower_bound(by_content_.begin(), by_content_.end(), 0u,
                             [&](uint32_t j, uint32_t) { return cmp(j) < 0; });
  // Several old files may hold the same content, so the run of equals is walked until one has a
  // state word low enough to serve as a source.
  for (; it != by_content_.end() && cmp(*it) == 0; ++it)
    if (pref(*it) < kLinkableBelow) return *it;
  return -1;
}

// Finds the last file that starts at or before the sector. With first sectors 0, 3 and 7, sector 5
// gives an upper bound at index 2 and so file 1. A sector before the first file gives -1, which
// the caller skips.
int64_t ComparePass::file_of_sector(uint64_t sector) {
  auto it = std::upper_bound(p_first_.begin(), p_first_.end(), sector);
  return static_cast<int64_t>(it - p_first_.begin()) - 1;
}

// Works on the two images alone and touches nothing on disk, so run can still refuse for lack of
// space afterwards. The low bits of the state word count the sectors found in place. Patch files
// get their state here but never enter work_, so no later step links, copies or stages them.
void ComparePass::name_match() {
  for (uint32_t i = n_.get_file_count(); i-- > 0;) {
    auto& f = n_.file_record(i);
    f.set_state_word(0);
    const uint64_t size = f.size();
    if (size <= kInlineMax) {
      f.set_state_word(kStateChanged);
      pr_->bytes_complete += size;
      pr_->files_complete++;
      continue;
    }
    WorkEntry e{i};
    uint32_t state = 0;
    const int64_t j = find_by_name(f);
    if (j >= 0) {
      auto& old = p_.file_record(static_cast<uint64_t>(j));
      e.same = j;
      add_ref(j, 1);
      // Only growth costs space when an old file has the name: 10,000,000 bytes over an old
      // 4,000,000 adds 6,000,000, and a smaller new file adds nothing. Without an old file the
      // whole size is added below.
      if (size > old.size()) run_.stats.need = saturating_add(run_.stats.need, size - old.size());
      if (size != old.size() || f.unix_time() != old.unix_time() || f.attributes() != old.attributes())
        state |= kStateChanged;
      const uint64_t count = std::min(f.sector_count(), old.sector_count());
      uint64_t sum = 0;
      for (uint64_t k = 0; k < count; ++k) {
        uint8_t* os = psec(old.first_sector() + k);
        uint8_t* ns = nsec(f.first_sector() + k);
        // Sectors are compared at the same index only; equal bytes elsewhere are left to the later
        // steps. The old sector must also be flagged present, because a matching signature alone
        // does not show that its bytes reached the disk.
        if ((sec_flags(os) & kSectorPresent) != 0 && sector_matches(os, ns)) {
          sec_flags(ns) |= kSectorPresent;
          ++state;
          sum += sec_length(ns);
        }
      }
      pr_->bytes_complete += sum;
      e.counted = sum;
      if (sum < size) {
        state |= kStateMissing;
        if (!is_patch_file(f)) work_.push_back(e);
      } else {
        // The file is complete in place, so the sector count is dropped and only the changed flag
        // survives.
        state &= kStateChanged;
        pr_->files_complete++;
      }
    } else {
      work_.push_back(e);
      state |= kStateNotFinal;
      run_.stats.need = saturating_add(run_.stats.need, size);
    }
    f.set_state_word(state);
  }
}

void ComparePass::find_renames() {
  for (auto& e : work_) {
    const int64_t j = find_by_content(n_.file_record(e.file));
    if (j < 0) continue;
    e.link = j;
    add_ref(j, 1);
    // The entry will take its content from j, so it stops counting as a user of the old file at
    // its own name. That may bring that file's count down to 1 and let another entry link it
    // instead of copying it.
    if (e.same >= 0 && (pref(e.same) & kStateCount) != 0) add_ref(e.same, -1);
  }
}

// Needs the final counts, so find_renames must have gone through every entry first. The result is
// written beside the target under kNewSuffix, leaving the old files at their names for
// stage_from_elsewhere to read.
void ComparePass::make_links() {
  for (auto& e : work_) {
    if (e.link < 0) continue;
    auto& f = n_.file_record(e.file);
    auto& src = p_.file_record(static_cast<uint64_t>(e.link));
    const std::string from = file_rel_path(run_.folder, src);
    const std::string to = file_rel_path(run_.folder, f) + kNewSuffix;
    uint32_t rc = update_fault(UpdateIoKind::kLink);
    // Two new files wanting one old file give it a count of 2. The count is not lowered here, so
    // both of them copy, and the source is not deleted on their behalf as a link source would be.
    if (rc == 0 && (pref(e.link) & kStateCount) > 1) {
      rc = run_.folder.copy_file(from, to);
      if (rc != 0) {
        (void)run_.folder.remove(to);
        rc = run_.folder.copy_file(from, to);
      }
      // Set even when the copy failed, so that the message below names the right operation; the
      // failure branch then clears it.
      e.copy = e.link;
      e.link = -1;
    } else if (rc == 0) {
      rc = run_.folder.hard_link(from, to);
    }
    if (rc != 0) {
      // The file goes through the other steps as if no old file had its content, so nothing
      // that stands at its name now is deleted for a move that cannot happen. Its sectors in
      // place are given up too: the old file of its name no longer counts this entry among its
      // users and may leave as another file's link source, so they are staged like the rest.
      log_error(rc, e.copy >= 0 ? "copy" : "link", to);
      e.link = e.copy = -1;
      for (uint64_t k = 0; k < f.sector_count(); ++k)
        sec_flags(nsec(f.first_sector() + k)) &= static_cast<uint8_t>(~kSectorPresent);
      f.set_state_word(f.state_word() & ~kStateCount);
      pr_->bytes_complete -= std::min(pr_->bytes_complete, e.counted);
      e.counted = 0;
      continue;
    }
    const uint32_t count = f.state_word() & kStateCount;
    for (uint64_t k = 0; k < f.sector_count(); ++k) sec_flags(nsec(f.first_sector() + k)) |= kSectorPresent;
    run_.stats.name_change += f.size();
    pr_->bytes_complete += f.size() - uint64_t{kSectorBytes} * count;
    e.counted += f.size() - uint64_t{kSectorBytes} * count;
    // No sector is left to fetch, so every flag goes, the changed flag too. move_into_place sets
    // the time and attributes itself where they differ from the source's.
    f.set_state_word(0);
  }
}

// Copies one old sector into the work file and points ns at it there. The bytes are not checked
// against the signature here; run_apply does that before it marks the sector present.
bool ComparePass::stage_sector(uint8_t* ns, uint32_t file, uint64_t offset) {
  // One descriptor is kept across calls, as neighbouring sectors often share a source file. The
  // file is noted before the open, so after a failed open its next sectors return false without
  // another try.
  if (source_file_ != file) {
    if (source_fd_ >= 0) ::close(source_fd_);
    source_fd_ = -1;
    source_file_ = file;
    if (run_.folder.open_read(file_rel_path(run_.folder, p_.file_record(file)), &source_fd_) != 0) return false;
  }
  if (source_fd_ < 0) return false;
  const uint32_t len = sec_length(ns);
  const uint64_t rounded = round_up_4k(len);
  uint8_t* buf = run_.buffer.get();
  uint32_t err = 0;
  const int64_t got = update_read(UpdateIoKind::kSourceRead, source_fd_, buf, rounded, offset, &err);
  if (got < static_cast<int64_t>(len)) return false;
  // The work file takes whole 4 KB blocks, but the source may end inside the last one. For a
  // length of 5,000 the read asks for 8,192; if the file ends there, 3,192 bytes are zeroed so
  // nothing stale from the shared buffer is stored.
  std::memset(buf + got, 0, rounded - static_cast<uint64_t>(got));
  uint64_t at = 0;
  if (run_.work.append(buf, rounded, &at) != 0) return false;
  set_sec_offset(ns, at);
  sec_flags(ns) |= kSectorStaged;
  return true;
}

void ComparePass::stage_from_elsewhere() {
  for (auto& e : work_) {
    if (e.link >= 0 || e.copy >= 0) continue;
    pr_->items_done++;
    (void)progress_step(pr_);
    auto& f = n_.file_record(e.file);
    uint64_t settled = 0;
    for (uint64_t k = 0; k < f.sector_count(); ++k) {
      uint8_t* ns = nsec(f.first_sector() + k);
      // Moved sectors are left alone because their offset still holds the publisher's hint, which
      // follow_hints or the shift scan needs; staging would overwrite it.
      if ((sec_flags(ns) & (kSectorPresent | kSectorMoved)) != 0) continue;
      const uint32_t len = sec_length(ns);
      pr_->bytes_done += len / 2;
      (void)progress_step(pr_);
      // Pattern and inline sectors need no source on disk: run_apply writes them, so they count as
      // settled already.
      if (sec_period(ns) != 0 || len <= kInlineMax) {
        settled += len;
        continue;
      }
      auto lo = std::lower_bound(by_sector_.begin(), by_sector_.end(), 0u,
                                 [&](uint32_t j, uint32_t) { return compare_sectors(psec(j), ns) < 0; });
      for (auto it = lo; it != by_sector_.end() && compare_sectors(psec(*it), ns) == 0; ++it) {
        if ((sec_flags(psec(*it)) & kSectorPresent) == 0) continue;
        const int64_t file = file_of_sector(*it);
        if (file < 0) continue;
        auto& pf = p_.file_record(static_cast<uint64_t>(file));
        // The offset is the sector's place within its old file: sector 12 of a file starting at
        // sector 9 lies at 3 * kSectorBytes.
        const uint64_t offset = uint64_t{*it - pf.first_sector()} * kSectorBytes;
        // Patch data is not copied to the work file; the sector only records where in the patch
        // file its bytes lie.
        if (is_patch_file(pf)) {
          sec_flags(ns) |= kSectorPatch;
          set_sec_offset(ns, offset);
          run_.stats.patch += len;
        } else {
          run_.stats.other_files += len;
          (void)stage_sector(ns, static_cast<uint32_t>(file), offset);
        }
        settled += len;
        break;
      }
    }
    pr_->bytes_complete += settled;
    if (settled >= f.size()) pr_->files_complete++;
  }
  store_u64(n_.image() + header::kPlanningBytes, run_.stats.other_files);
}

void ComparePass::move_into_place() {
  // All link sources go before the first rename. If A and B swap names, deleting B's source A
  // after the new A was in place would delete the new file. The data survives through the hard
  // link under kNewSuffix.
  for (auto& e : work_) {
    if (e.link < 0) continue;
    const std::string src = file_rel_path(run_.folder, p_.file_record(static_cast<uint64_t>(e.link)));
    if (run_.folder.remove(src) != 0) (void)run_.folder.remove(src);
  }
  for (auto& e : work_) {
    const int64_t src = e.link >= 0 ? e.link : e.copy;
    if (src < 0) continue;
    auto& f = n_.file_record(e.file);
    auto& old = p_.file_record(static_cast<uint64_t>(src));
    const std::string to = file_rel_path(run_.folder, f);
    const std::string from = to + kNewSuffix;
    (void)run_.folder.remove(to);
    uint32_t rc = update_fault(UpdateIoKind::kMove);
    if (rc == 0) rc = run_.folder.rename_entry(from, to);
    if (rc != 0) {
      log_printf(0, "err(%u): MoveFileW(\"%s\", \"%s\");\r\n", rc, (run_.folder.path() + "/" + from).c_str(),
                 (run_.folder.path() + "/" + to).c_str());
      // Nothing of the file stands at its name now (what stood there was removed above), so
      // it is fetched in full rather than recorded as complete.
      for (uint64_t k = 0; k < f.sector_count(); ++k)
        sec_flags(nsec(f.first_sector() + k)) &= static_cast<uint8_t>(~kSectorPresent);
      f.set_state_word(kStateNotFinal);
      pr_->bytes_complete -= std::min(pr_->bytes_complete, e.counted);
      run_.stats.name_change -= f.size();
      continue;
    }
    if (f.unix_time() != old.unix_time() || f.attributes() != old.attributes()) {
      int fd = -1;
      if (run_.folder.open_read(to, &fd) == 0) {
        if (uint32_t rc = FolderRoot::set_times_attributes(fd, f.unix_time(), f.attributes()))
          log_error(rc, "set times", to);
        ::close(fd);
      }
    }
  }
}

// Works in two passes per file, since source and target are the same file. If sector 0 moves to 1
// and 1 to 2, writing the first at once would destroy the source of the second, so all sources are
// staged before any write.
void ComparePass::follow_hints() {
  pr_->items_done = 0;
  pr_->bytes_reported = 0;
  pr_->bytes_done = 0;
  uint8_t* buf = run_.buffer.get();
  for (auto& e : work_) {
    auto& f = n_.file_record(e.file);
    pr_->items_done++;
    pr_->bytes_done += f.size();
    (void)progress_step(pr_);
    if (e.link >= 0 || e.copy >= 0) continue;
    const std::string rel = file_rel_path(run_.folder, f);
    int fd = -1;
    bool any = false;
    for (uint64_t k = 0; k < f.sector_count(); ++k) {
      uint8_t* ns = nsec(f.first_sector() + k);
      const uint8_t fl = sec_flags(ns);
      const uint32_t len = sec_length(ns);
      if ((fl & kSectorMoved) == 0 || (fl & (kSectorPresent | kSectorStaged | kSectorPatch)) != 0 ||
          sec_period(ns) != 0 || len <= kInlineMax)
        continue;
      // The target is opened only once a moved sector needs it, so files without hints are not
      // created or grown here.
      if (fd < 0) {
        if (uint32_t rc = run_.folder.open_update(rel, f.size(), &fd)) {
          log_printf(0, "err(%u): cannot uptate file(%s).", rc, (run_.folder.path() + "/" + rel).c_str());
          fd = -1;
          continue;
        }
      }
      uint32_t err = 0;
      const int64_t got = update_read(UpdateIoKind::kHintRead, fd, buf, round_up_4k(len), sec_offset(ns), &err);
      if (got < static_cast<int64_t>(len)) continue;
      uint8_t digest[16];
      md5_digest(buf, len, digest);
      // A hint is only a claim about where the bytes lie, so they must match the signature before
      // they are used.
      if (std::memcmp(digest, ns + sector_rec::kSignature, 16) != 0) continue;
      uint64_t at = 0;
      if (run_.work.append(buf, round_up_4k(len), &at) != 0) continue;
      set_sec_offset(ns, at);
      sec_flags(ns) |= kSectorStaged;
      any = true;
    }
    uint64_t written = 0;
    for (uint64_t k = 0; any && k < f.sector_count(); ++k) {
      uint8_t* ns = nsec(f.first_sector() + k);
      const uint8_t fl = sec_flags(ns);
      if ((fl & (kSectorMoved | kSectorStaged)) != (kSectorMoved | kSectorStaged) ||
          (fl & (kSectorPresent | kSectorPatch)) != 0)
        continue;
      const uint32_t len = sec_length(ns);
      uint32_t err = 0;
      if (run_.work.read(sec_offset(ns), buf, len, &err) != static_cast<int64_t>(len)) continue;
      if (update_write(UpdateIoKind::kTargetWrite, fd, buf, len, k * kSectorBytes) != 0) continue;
      // Reached only after a full write. A sector whose read or write failed keeps its staged flag
      // and work-file offset instead.
      sec_flags(ns) = static_cast<uint8_t>((fl & ~(kSectorMoved | kSectorStaged)) | kSectorPresent);
      written += len;
    }
    if (fd >= 0) ::close(fd);
    run_.stats.moved += written;
    pr_->bytes_complete += written;
    if (written >= f.size()) pr_->files_complete++;
  }
}

uint32_t ComparePass::run(bool scan_follows) {
  for (uint32_t j = 0; j < p_.get_file_count(); ++j) {
    auto& f = p_.file_record(j);
    f.set_state_word(f.state_word() & kStateChanged);
  }
  store_u64(n_.image() + header::kPlanningBytes, 0);
  run_.stats.name_change = run_.stats.patch = run_.stats.moved = run_.stats.other_files = 0;
  pr_->files_complete = 0;
  build_tables();

  name_match();
  if (pr_->bytes_complete >= pr_->bytes_total) return 0;

  uint64_t free_bytes = 0;
  // The sum saturates, so a huge need cannot wrap round to a small figure and pass the check.
  const uint64_t wanted = saturating_add(run_.stats.need, kCompareSpaceMargin);
  if (platform::queryFreeBytes(run_.folder.path(), free_bytes) != 0 || free_bytes < wanted) {
    run_.stats.space_needed = wanted;
    return platform::kErrorDiskFull;
  }

  find_renames();
  make_links();
  stage_from_elsewhere();
  move_into_place();
  if (scan_follows || pr_->bytes_complete >= pr_->bytes_total) return 0;
  follow_hints();
  return 0;
}

}  // namespace

uint32_t run_compare_pass(UpdateRun& run, bool scan_follows) {
  ComparePass pass(run);
  return pass.run(scan_follows);
}

}  // namespace swarmel
