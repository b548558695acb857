#include "swarmelcore/update/shift_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "enginecommon/md5.h"
#include "swarmelcore/update/rolling_fingerprint.h"
#include "swarmelcore/update/update_io.h"

namespace swarmel {
namespace {

constexpr uint32_t kWindow = RollingFingerprint::kWindow;
constexpr uint64_t kSmallFile = 32767;
constexpr uint64_t kBytesPerWorker = 2u << 20;
constexpr size_t kReadChunk = 1u << 20;
constexpr uint32_t kMinLookupRank = 4;  // windows of 5 or more distinct values
constexpr uint32_t kFingerprintBytes = 14;

struct Find {
  uint32_t entry;
  uint64_t at;  // offset of the sector's bytes in the file
};

// Filter key of a fingerprint: its two top values and the low bits of the rarest value's last
// position, which differ from one window to the next.
constexpr uint32_t kFilterBits = 1u << 22;
inline uint32_t filter_key(uint16_t top_pair, uint32_t bottom_last) { return top_pair | ((bottom_last & 0x3F) << 16); }

// The missing sectors of one file, ordered by fingerprint then signature, with a filter over
// the fingerprints and a claim flag per entry.
struct SearchList {
  std::vector<uint8_t*> entries;
  std::vector<uint64_t> filter = std::vector<uint64_t>(kFilterBits / 64);
  std::unique_ptr<std::atomic<bool>[]> claimed;

  void prepare() {
    std::sort(entries.begin(), entries.end(), [](const uint8_t* a, const uint8_t* b) {
      const int c = std::memcmp(a + sector_rec::kFingerprint, b + sector_rec::kFingerprint, kFingerprintBytes);
      return c != 0 ? c < 0 : std::memcmp(a, b, 16) < 0;
    });
    for (const uint8_t* e : entries) {
      const uint32_t key =
          filter_key(load_u16(e + sector_rec::kFingerprint), load_u16(e + sector_rec::kFingerprint + 10));
      filter[key / 64] |= uint64_t{1} << (key % 64);
    }
    claimed.reset(new std::atomic<bool>[entries.size()]);
    for (size_t i = 0; i < entries.size(); ++i) claimed[i] = false;
  }
  bool may_hold(uint32_t key) const { return (filter[key / 64] >> (key % 64)) & 1; }
};

// Looks up every window start in [start, end - 32,768] of the file.
void scan_range(int fd, uint64_t start, uint64_t end, SearchList& list, std::vector<Find>& finds) {
  std::vector<uint8_t> buf(kReadChunk + kWindow);
  uint64_t base = start;
  uint32_t err = 0;
  int64_t got = update_read(UpdateIoKind::kHintRead, fd, buf.data(), std::min<uint64_t>(end - start, buf.size()),
                            start, &err);
  if (got < static_cast<int64_t>(kWindow)) return;
  uint64_t have = static_cast<uint64_t>(got);
  RollingFingerprint fp;
  fp.reset(buf.data());
  uint8_t print[16], digest[16];
  for (uint64_t w = start;; ++w) {
    if (fp.k() >= kMinLookupRank && list.may_hold(filter_key(fp.top_pair(), fp.bottom_last()))) {
      // Entries with the window's two top values, then the fields the window keeps in order,
      // and only then the whole fingerprint.
      const uint16_t top = fp.top_pair();
      // The list is in byte order of the fingerprints: the first byte weighs most.
      const uint32_t key = (top & 0xFFu) << 8 | top >> 8;
      auto it = std::lower_bound(list.entries.begin(), list.entries.end(), key, [](const uint8_t* e, uint32_t k) {
        return (uint32_t{e[sector_rec::kFingerprint]} << 8 | e[sector_rec::kFingerprint + 1]) < k;
      });
      bool printed = false;
      uint32_t digest_len = 0;
      for (; it != list.entries.end() && load_u16((*it) + sector_rec::kFingerprint) == top; ++it) {
        const uint8_t* entry_print = (*it) + sector_rec::kFingerprint;
        if (!fp.may_equal(entry_print)) continue;
        if (!printed) {
          fp.fingerprint(print);
          printed = true;
        }
        if (std::memcmp(entry_print, print, kFingerprintBytes) != 0) continue;
        const size_t index = static_cast<size_t>(it - list.entries.begin());
        if (list.claimed[index].load(std::memory_order_relaxed)) continue;
        const uint32_t len = sec_length(*it);
        const uint8_t* data = buf.data() + (w - base) + kWindow - len;
        if (digest_len != len) {
          md5_digest(data, len, digest);
          digest_len = len;
        }
        if (std::memcmp(digest, *it, 16) != 0) continue;
        if (!list.claimed[index].exchange(true)) finds.push_back({static_cast<uint32_t>(index), w + kWindow - len});
      }
    }
    if (w + kWindow >= end) break;
    uint64_t in = w - base + kWindow;
    if (in >= have) {
      std::memmove(buf.data(), buf.data() + (w - base), kWindow);
      base = w;
      have = kWindow;
      got = update_read(UpdateIoKind::kHintRead, fd, buf.data() + have,
                        std::min<uint64_t>(buf.size() - have, end - (base + have)), base + have, &err);
      if (got <= 0) break;
      have += static_cast<uint64_t>(got);
      in = kWindow;
    }
    fp.roll(buf[w - base], buf[in]);
  }
}

class ShiftScan {
 public:
  explicit ShiftScan(UpdateRun& run) : run_(run), n_(*run.next), pr_(run.progress) {}
  void run();

 private:
  void scan_file(ctorrent::vfile& f, uint32_t workers);

  UpdateRun& run_;
  ctorrent& n_;
  fs_progress* pr_;
};

void ShiftScan::scan_file(ctorrent::vfile& f, uint32_t workers) {
  SearchList list;
  for (uint64_t k = 0; k < f.sector_count(); ++k) {
    uint8_t* s = n_.sector_record(f.first_sector() + k).record();
    sec_flags(s) &= static_cast<uint8_t>(~kSectorMoved);
    if ((sec_flags(s) & (kSectorPresent | kSectorFewValues | kSectorStaged | kSectorPatch)) != 0 ||
        sec_period(s) != 0 || sec_length(s) <= kInlineMax)
      continue;
    set_sec_offset(s, k * kSectorBytes);
    list.entries.push_back(s);
  }
  if (list.entries.empty() || list.entries.size() * 256 < f.sector_count()) return;
  const std::string rel = file_rel_path(run_.folder, f);
  int fd = -1;
  if (run_.folder.open_read(rel, &fd) != 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) <= kSmallFile) {
    ::close(fd);
    return;
  }
  const uint64_t t = static_cast<uint64_t>(st.st_size);
  list.prepare();

  // Ranges overlap by a window so that every window start is looked at once.
  const uint32_t count = t < workers * kBytesPerWorker ? 1 : workers;
  const uint64_t span = count == 1 ? t : std::max<uint64_t>((t + kWindow) / count / kSectorBytes * kSectorBytes, kSectorBytes);
  std::vector<std::vector<Find>> finds(count);
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < count; ++w) {
    const uint64_t start = w * span;
    if (start + kWindow > t) break;
    const uint64_t end = w + 1 == count ? t : std::min(t, start + span + kWindow);
    threads.emplace_back([&, w, start, end] { scan_range(fd, start, end, list, finds[w]); });
  }
  for (auto& th : threads) th.join();

  uint8_t* buf = run_.buffer.get();
  for (const auto& part : finds) {
    for (const Find& find : part) {
      uint8_t* s = list.entries[find.entry];
      const uint32_t len = sec_length(s);
      if (find.at == sec_offset(s)) {
        sec_flags(s) |= kSectorPresent;
      } else {
        // The bytes go to the work file now: writing them into the file before every other
        // find is taken would overwrite data still to be copied.
        uint32_t err = 0;
        const int64_t got = update_read(UpdateIoKind::kHintRead, fd, buf, len, find.at, &err);
        uint64_t at = 0;
        if (got != static_cast<int64_t>(len) || run_.work.append(buf, round_up_4k(len), &at) != 0) continue;
        set_sec_offset(s, at);
        sec_flags(s) |= kSectorStaged;
      }
      pr_->bytes_complete += len;
    }
  }
  ::close(fd);
}

void ShiftScan::run() {
  const uint32_t workers = std::min(run_.workers, kMaxScanWorkers);
  if (workers == 0) return;  // nothing could make progress
  const uint32_t files = n_.get_file_count();
  const uint64_t complete = pr_->bytes_complete;
  progress_begin(pr_, 1, files, n_.get_total_bytes());
  pr_->bytes_complete = complete;
  (void)pr_->callback(pr_);
  for (uint32_t i = files; i-- > 0;) {
    auto& f = n_.file_record(i);
    pr_->items_done = pr_->files_complete = files - i;
    (void)progress_step(pr_);
    if (f.size() > kSmallFile) scan_file(f, workers);
    pr_->bytes_done += f.size();
  }
}

}  // namespace

void run_shift_scan(UpdateRun& run) {
  ShiftScan scan(run);
  scan.run();
}

}  // namespace swarmel
