/*
 * Drives an update run from the tag files to the apply step. It loads the new image, checks disk
 * space, makes the folders and opens the work file, then lets the mode bits choose how existing
 * data is found: comparison with the previous image, a shift scan or verification of the disk. The
 * steps share one UpdateRun, so its image, buffer and work file must be in place before the first
 * pass starts. Once the arguments are accepted, the statistics are handed back whether the run
 * succeeds or not.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "enginecommon/log_writer.h"
#include "enginecommon/md5.h"
#include "platform/free_space.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/seal_image.h"
#include "swarmelcore/image/torrent_image.h"
#include "swarmelcore/update/shift_scan.h"
#include "swarmelcore/update/update_apply.h"
#include "swarmelcore/update/update_compare.h"
#include "swarmelcore/update/update_exports.h"
#include "swarmelcore/update/update_run.h"
#include "swarmelcore/update/update_verify.h"

namespace swarmel {
namespace {

constexpr uint64_t kWorkerBuffer = 1572864;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kRingBytes = 256 * uint64_t{kSectorBytes};

// Process-wide, so update_scan_workers() reports the count of the run started last.
std::atomic<uint32_t> g_scan_workers{0};

void delete_tag(const TagPath& tag, const char* ext) { (void)::unlink(tag.with(ext).c_str()); }

uint32_t load_image(const std::string& path, std::unique_ptr<ctorrent>& out) {
  TorrentImage image;
  uint32_t rc = load_torrent_image(path, image);
  if (rc == 0) rc = ctorrent::create(std::move(image), out);
  return rc;
}

// Whether the disk of `path` has `bytes` free; when not, the figure is kept for the refusal.
bool has_free(const std::string& path, uint64_t bytes, UpdateStats& stats) {
  uint64_t free_bytes = 0;
  if (platform::queryFreeBytes(path, free_bytes) == 0 && free_bytes >= bytes) return true;
  stats.space_needed = bytes;
  return false;
}

// A slash at position 0 means the parent is the root itself, which substr would turn into an empty
// path.
std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Takes the larger of two estimates, adds one worker buffer and rounds down to whole MiB. With 4
// workers, a first file of 4 GiB and 1000 files, a is 9961472 and b is 8420608, so the result is
// 11534336 bytes, exactly 11 MiB.
uint64_t work_memory_bytes(uint32_t workers, ctorrent& n) {
  const uint64_t largest = n.get_file_count() ? n.file_record(0).size() : 0;
  const uint64_t a = workers * kWorkerBuffer + largest / 4096 + 2621440;
  const uint64_t b = (uint64_t{n.get_file_count()} + 262144) * 32;
  return (std::max(a, b) + kWorkerBuffer) / kMiB * kMiB;
}

void log_statistics(const char* folder, const UpdateStats& s) {
  const uint64_t reused = s.moved + s.other_files + s.patch + s.name_change;
  // The values are unsigned, so the difference is held at 0 when more was reused than the pass
  // counted complete.
  const uint64_t in_place = s.compare_complete > reused ? s.compare_complete - reused : 0;
  log_printf(0, "%s\r\n正位=%llu\r\n偏移=%llu\r\n外部=%llu\r\n补丁=%llu\r\n更名=%llu\r\n", folder,
             static_cast<unsigned long long>(in_place), static_cast<unsigned long long>(s.moved),
             static_cast<unsigned long long>(s.other_files), static_cast<unsigned long long>(s.patch),
             static_cast<unsigned long long>(s.name_change));
}

uint32_t plan(const char* folder, const char* spare_path, uint32_t mode, fs_progress* pr, UpdateRun& run) {
  // Bits 8 to 15 carry the worker count and the low seven bits the run mode: 0x403 means 4 workers
  // and mode 3.
  g_scan_workers = (mode >> 8) & 0xFF;
  run.workers = g_scan_workers;
  run.progress = pr;
  if (uint32_t rc = TagPath::create(folder, run.tag)) return rc;
  const TagPath& tag = run.tag;

  const std::string tor = tag.with(".tor");
  // A seal cut short leaves a raw image beside the container; it is settled before anything
  // else writes the tag files.
  if (uint32_t rc = settle_interrupted_seal(tag)) return rc;
  uint32_t rc = load_image(tor, run.next);
  if (rc == 0 && !digest_matches(*run.next)) {
    log_error(kErrorInvalidData, "content id", tor);
    rc = kErrorInvalidData;
  }
  // A load error drops these tag files just as a digest mismatch does, so the previous image goes
  // together with the new one.
  if (rc != 0) {
    for (const char* ext : {".fpt.bak", ".tor", ".crc.old", ".crc"}) delete_tag(tag, ext);
    return rc;
  }
  ctorrent& n = *run.next;
  const uint8_t* hdr = n.image();
  if (uint32_t t = load_u32(hdr + header::kCreatedTime)) {
    const timespec times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
    (void)::utimensat(AT_FDCWD, tor.c_str(), times, 0);
  }

  uint64_t need = load_u64(hdr + header::kPlanningBytes);
  const uint32_t last = load_u32(hdr + header::kLastDataSector);
  // Each moved or pattern sector up to the last data sector adds one full sector to the need:
  // 65536 planning bytes and three such sectors make 163840. The second bound keeps a last-sector
  // claim beyond the table from reading past it.
  for (uint64_t i = 0; i <= last && i < n.get_sector_count(); ++i) {
    const uint8_t* s = n.sector_record(i).record();
    if ((s[sector_rec::kFlags] & kSectorMoved) != 0 || s[sector_rec::kPeriod] != 0) need = saturating_add(need, kSectorBytes);
  }
  // Set ahead of the space checks so that a refusal leaves it in the progress record; a folder
  // that cannot be opened leaves it there too.
  pr->status = static_cast<int32_t>(platform::kErrorDiskFull);

  if ((rc = run.folder.open(tag.root()))) return rc;
  const std::string root = run.folder.path();
  std::string work_path = tag.with(".tmp");
  bool spare_used = false;
  // An unsuitable spare path is no error: unless it is absolute and its disk has more free than
  // the need plus margin, the work file stays at the ".tmp" tag path.
  if (spare_path != nullptr && spare_path[0] == '/') {
    uint64_t spare_free = 0;
    if (platform::queryFreeBytes(parent_of(spare_path), spare_free) == 0 &&
        saturating_add(need, kSpaceMargin) < spare_free) {
      // With the work file placed elsewhere, the folder's disk is asked for the margin alone.
      if (!has_free(root, kSpaceMargin, run.stats)) return platform::kErrorDiskFull;
      work_path = spare_path;
      spare_used = true;
    }
  }
  if (!spare_used && !has_free(root, saturating_add(need, kSpaceMargin), run.stats)) return platform::kErrorDiskFull;
  pr->status = 0;

  std::vector<const char16_t*> folders(n.get_string_count());
  n.copy_folder_strings(folders.data());
  for (const char16_t* s : folders) {
    if ((rc = run.folder.make_folders(s))) {
      log_error(rc, "create folder", platform::utf16ToUtf8(s));
      return rc;
    }
  }

  if ((rc = run.work.open(work_path))) {
    log_error(rc, "open", work_path);
    return rc;
  }
  const uint64_t memory = work_memory_bytes(run.workers, n);
  run.buffer.reset(new (std::nothrow) uint8_t[std::max(memory, kRingBytes)]);
  if (!run.buffer) {
    run.work.close();
    return platform::kErrorNotEnoughMemory;
  }
  uint32_t m = mode & 0x7F;

  if ((m & 1) != 0) {
    if (load_image(tag.with(".fpt.bak"), run.prev) != 0) {
      if (!has_free(root, saturating_add(n.get_total_bytes(), kCompareSpaceMargin), run.stats)) {
        run.work.close();
        return platform::kErrorDiskFull;
      }
      // Without a previous image, a run that did not ask for quick verification becomes a full
      // one: mode 3 turns into 4, which also drops the shift scan.
      if ((m & 8) == 0) m = 4;
    } else {
      progress_begin(pr, 1, n.get_file_count(), n.get_total_bytes());
      (void)pr->callback(pr);
      // A work file on another disk takes nothing from the folder's disk, so the count then starts
      // at 0.
      run.stats.need = run.work.device() == run.folder.device() ? need : 0;
      rc = run_compare_pass(run, (m & 2) != 0);
      // Filled up before the result is looked at, so the phase ends at its totals on failure too.
      pr->items_done = pr->items_total;
      pr->bytes_done = pr->bytes_total;
      (void)pr->callback(pr);
      if (rc != 0) {
        log_printf(0, "%s\r\nerr(%u): 需要磁盘剩余=%llu\r\n--------\r\n", folder, rc,
                   static_cast<unsigned long long>(run.stats.need));
        run.work.close();
        return rc;
      }
      // The comparison stands in for verification, so both verification bits are cleared.
      m &= ~0xCu;
      run.stats.compared = true;
      run.stats.compare_complete = pr->bytes_complete;
      log_statistics(folder, run.stats);
    }
  }
  // Removed whatever the mode. The space and compare failures above return earlier and leave it
  // for another try.
  delete_tag(tag, ".fpt.bak");

  if ((m & 2) != 0) {
    run_shift_scan(run);
    m &= ~0xCu;
  }
  if ((m & 0xC) != 0) {
    // Quick verification wins when both bits are set.
    m = (m & 8) != 0 ? 8 : 4;
    if ((rc = run_verification(run, m == 8))) {
      run.work.close();
      return rc;
    }
  }
  run.mode = m;
  return run_apply(run);
}

}  // namespace

std::string file_rel_path(const FolderRoot& folder, const ctorrent::vfile& f) {
  return folder.rel_path(f.folder(), f.name());
}

bool is_patch_file(const ctorrent::vfile& f) {
  return std::u16string_view(f.folder()) == kPatchFolder && std::u16string_view(f.name()) == kPatchName;
}

uint32_t update_scan_workers() { return g_scan_workers; }

uint32_t create_update_information(const char* folder, const char* spare_path, uint32_t mode,
                                   fs_progress* progress, UpdateStats* stats_out) {
  if (folder == nullptr || progress == nullptr) return platform::kErrorInvalidParameter;
  UpdateRun run;
  const uint32_t rc = plan(folder, spare_path, mode, progress, run);
  // Copied on failure as well, which lets the caller read space_needed after a refusal.
  if (stats_out != nullptr) *stats_out = run.stats;
  return rc;
}

}  // namespace swarmel

FS_EXPORT uint32_t fs_CreateUpdateInformation(const char* folder, const char* spare_path, uint32_t mode,
                                              fs_progress* progress) {
  return swarmel::create_update_information(folder, spare_path, mode, progress, nullptr);
}
