/*
 * Plans, receives and serves sector ranges of one open folder. For a download, get_wanted_ranges
 * picks missing sectors, prepare_range sizes a buffer for a pick, and accept_range unpacks and
 * verifies the received bytes before the writer takes them. For an upload, read_range reads the
 * files and packs the result on request. The last three go through range_bytes, so they agree on a
 * range's limits and raw length. What is present is read from the shared image, which is why the
 * writer must be finished before the object lets go of it.
 */
#include "swarmelcore/folder/qmfolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "enginecommon/log_writer.h"
#include "enginecommon/positioned_io.h"
#include "platform/win_error.h"
#include "swarmelcore/base/library_pools.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/folder/range_payload.h"
#include "swarmelcore/folder/sector_check_pool.h"
#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/folder_files.h"

using namespace swarmel;

namespace {

// The pointer is nulled so that a later fs_release_folder_range on the same range finds nothing to
// free a second time.
void release(folder_range* r) {
  library_block_pool().free(r->buffer, r->size_class);
  r->buffer = nullptr;
}

// Shuffles the sector pairs of out[from, to) and leaves the caller's bytes of each entry where
// they are.
void shuffle_ranges(wanted_range* out, uint64_t from, uint64_t to, std::mt19937_64& random) {
  // Fisher-Yates from the top: with from = 2 and to = 5, entry 4 swaps with one of 2..4, then
  // entry 3 with one of 2..3. An empty or one-entry span runs no step.
  for (uint64_t i = to; i > from + 1; --i) {
    std::uniform_int_distribution<uint64_t> pick(from, i - 1);
    wanted_range& a = out[i - 1];
    wanted_range& b = out[pick(random)];
    std::swap(a.first_sector, b.first_sector);
    std::swap(a.last_sector, b.last_sector);
  }
}

}  // namespace

uint32_t qmfolder::create(shared_folder* folder, bool with_writer, qmfolder** out) {
  *out = nullptr;
  std::unique_ptr<qmfolder> q(new (std::nothrow) qmfolder(folder));
  if (!q) return platform::kErrorOutOfMemory;
  if (uint32_t rc = folder->attach(q.get())) {
    // The object was not attached, so the destructor must not detach it.
    q->folder_ = nullptr;
    return rc;
  }
  // A failure from here on destroys q, whose destructor detaches it; the count on the shared state
  // is left for the caller to release.
  if (with_writer) {
    try {
      q->writer_ = std::make_unique<write_behind>(*folder);
    } catch (const std::bad_alloc&) {
      return platform::kErrorOutOfMemory;
    }
    if (uint32_t rc = q->writer_->start()) return rc;
  }
  *out = q.release();
  return 0;
}

// The writer ends first because it works on the shared state; detach comes last and is skipped
// when shared_folder_released has cleared folder_.
qmfolder::~qmfolder() {
  if (writer_) writer_->stop();
  writer_.reset();
  read_fds_.clear();
  if (folder_ != nullptr) folder_->detach(this);
}

void qmfolder::shared_folder_released() {
  // The writer works on the mapped image: it has to be done before the image goes.
  if (writer_) writer_->stop();
  // The null tells the destructor to skip detach and fs_close_folder to skip release.
  folder_ = nullptr;
}

uint32_t qmfolder::range_bytes(uint32_t first, uint32_t last, uint64_t* bytes) const {
  if (first > last || last > folder_->last_data_sector()) return platform::kErrorInvalidBlock;
  uint64_t sum = 0;
  if (folder_->writable()) {
    for (uint64_t k = first; k <= last && sum <= kMaxRangeBytes; ++k) sum += folder_->sector_length(k);
  } else {
    // Here lengths come from file sizes. In a file of three sectors starting at 10, range 11..12
    // reaches the end and gives the file size less one sector, while 10..11 gives two full
    // sectors. A range across files counts whole files.
    const uint32_t f = folder_->file_of_sector(first), g = folder_->file_of_sector(last);
    const uint64_t f_first = folder_->file_first_sector(f);
    if (f == g) {
      const bool to_end = last == f_first + folder_->file_sector_count(f) - 1;
      const uint64_t end = to_end ? folder_->file_size(f) : (last - f_first + 1) * kSectorBytes;
      sum = end - (first - f_first) * kSectorBytes;
    } else {
      for (uint32_t j = f; j <= g && sum <= kMaxRangeBytes; ++j) sum += folder_->file_size(j);
    }
  }
  if (sum > kMaxRangeBytes) return platform::kErrorInvalidBlock;
  *bytes = sum;
  return 0;
}

uint32_t qmfolder::get_summary(folder_summary* out) {
  out->total_bytes = folder_->total_bytes();
  out->present_bytes = out->total_bytes;
  out->range_capacity = 0;
  out->file_count = folder_->file_count();
  out->sector_count = folder_->sector_count();
  out->string_count = folder_->string_count();
  if (!folder_->writable()) return 0;
  uint64_t missing = 0, missing_bytes = 0;
  for (uint64_t k = 0, n = folder_->last_data_sector(); k <= n; ++k) {
    if (folder_->present_for_transfer(k)) continue;
    ++missing;
    missing_bytes += folder_->sector_length(k);
  }
  out->present_bytes -= missing_bytes;
  // A range covers at least one missing sector, so their number bounds the ranges; the rest is
  // slack. With 3 sectors missing in 10 files this gives max(3, 10) + 16 = 26.
  if (missing != 0) out->range_capacity = static_cast<uint32_t>(std::max<uint64_t>(missing, out->file_count) + 16);
  return 0;
}

uint32_t qmfolder::get_present_bitmap(uint8_t* out, uint32_t* length_out) {
  const uint64_t n = uint64_t{folder_->last_data_sector()} + 1;
  if (!folder_->writable()) {
    // With n = 70, words is 1 and the tail holds 6 ones (63), 16 bytes in all. With n = 64 the
    // tail is zero but still written and counted.
    const uint64_t words = n / 64;
    std::memset(out, 0xFF, words * 8);
    const uint64_t tail = (uint64_t{1} << (n % 64)) - 1;
    std::memcpy(out + words * 8, &tail, 8);
    *length_out = static_cast<uint32_t>(8 * (words + 1));
    return 0;
  }
  const uint64_t bytes = (n + 7) / 8;
  // One zero byte follows the bitmap: n = 70 needs 9 bytes and reports 10.
  std::memset(out, 0, bytes + 1);
  for (uint64_t k = 0; k < n; ++k)
    if (folder_->present_for_transfer(k)) out[k / 8] = static_cast<uint8_t>(out[k / 8] | (1u << (k % 8)));
  *length_out = static_cast<uint32_t>(bytes + 1);
  return 0;
}

uint32_t qmfolder::get_wanted_ranges(int shuffle_runs, wanted_range* out, uint64_t* count) {
  const uint64_t capacity = *count;
  *count = 0;
  if (!writer_) return platform::kErrorAccessDenied;
  // Accepted ranges still count as missing until the writer has stored them, so planning now would
  // request them again.
  if (writer_->busy() != 0) return kRangeBusy;

  // L: the last file above 36 bytes; M: the last file up to L above one sector.
  const uint32_t files = folder_->file_count();
  // Both stay 0 when no file qualifies; file 0 then goes through the per-file loop even if it fits
  // in one sector.
  uint32_t last_data_file = 0, last_multi = 0;
  for (uint32_t i = files; i-- > 0;)
    if (folder_->file_size(i) > kInlineMax) { last_data_file = i; break; }
  for (uint32_t i = last_data_file + 1; i-- > 0;)
    if (folder_->file_size(i) > kSectorBytes) { last_multi = i; break; }

  std::mt19937_64& random = library_random();
  std::vector<uint32_t> spans;
  try {
    spans.resize(uint64_t{last_multi} + 1);
  } catch (const std::bad_alloc&) {
    return platform::kErrorOutOfMemory;
  }
  for (uint32_t i = 0; i <= last_multi; ++i) spans[i] = i;
  if (last_multi > 0) std::shuffle(spans.begin(), spans.end(), random);

  uint64_t n = 0;
  for (uint32_t f : spans) {
    const uint64_t start = n;
    const uint32_t first = folder_->file_first_sector(f);
    // k is an exclusive end that walks down. In a file of sectors 10..13 with only 11 present and
    // equal flags, the first run is 12..13, then 11 is skipped and 10 forms its own run.
    uint32_t k = first + folder_->file_sector_count(f);
    while (k > first && n < capacity) {
      --k;
      if (folder_->present_for_transfer(k)) continue;
      const uint8_t packed = folder_->sector_flags(k) & kSectorCompressible;
      uint32_t low = k;
      uint64_t total = folder_->sector_length(k);
      // A run also ends where the compressible flag changes, since prepare_range marks a whole
      // range compressed for a single such sector. The size limit equals kMaxRangeBytes, so
      // range_bytes accepts a full run.
      while (low > first && !folder_->present_for_transfer(low - 1) &&
             (folder_->sector_flags(low - 1) & kSectorCompressible) == packed &&
             total + folder_->sector_length(low - 1) <= kMultiSectorRunBytes) {
        --low;
        total += folder_->sector_length(low);
      }
      out[n].first_sector = low;
      out[n].last_sector = k;
      ++n;
      k = low;
    }
    if (shuffle_runs != 0) shuffle_ranges(out, start, n, random);
  }

  const uint64_t start = n;
  for (uint32_t f = last_multi + 1; f <= last_data_file && n < capacity;) {
    const uint32_t sector = folder_->file_first_sector(f);
    if (folder_->present_for_transfer(sector)) {
      ++f;
      continue;
    }
    uint64_t total = folder_->file_size(f);
    uint32_t last = sector;
    // The total is tested before a file is added, so a run can pass kSmallFileRunBytes by one
    // file; 524288 - 458752 leaves 65536 bytes for it below kMaxRangeBytes. f ends on the first
    // file not taken, where the next run starts looking.
    for (++f; f <= last_data_file && !folder_->present_for_transfer(folder_->file_first_sector(f)) &&
              total <= kSmallFileRunBytes;
         ++f) {
      total += folder_->file_size(f);
      last = folder_->file_first_sector(f);
    }
    out[n].first_sector = sector;
    out[n].last_sector = last;
    ++n;
  }
  shuffle_ranges(out, start, n, random);
  *count = n;
  return 0;
}

uint32_t qmfolder::prepare_range(folder_range* r) {
  if (!folder_->writable()) return platform::kErrorAccessDenied;
  uint64_t bytes = 0;
  if (uint32_t rc = range_bytes(r->first_sector, r->last_sector, &bytes)) return rc;
  std::memcpy(r->content_id, folder_->header(), 16);
  r->flags = 0;
  // One compressible sector makes the whole range travel packed; byte_length stays the raw size.
  for (uint32_t k = r->first_sector; k <= r->last_sector; ++k)
    if (folder_->sector_flags(k) & kSectorCompressible) r->flags = kRangeCompressed;
  r->byte_length = bytes;
  r->buffer = library_block_pool().alloc(bytes, &r->size_class);
  return r->buffer == nullptr ? platform::kErrorOutOfMemory : 0;
}

bool qmfolder::verify_sector(uint32_t k, const uint8_t* data, uint32_t length) const {
  // The writer changes the flags byte concurrently; verify a copy that leaves it out.
  uint8_t record[kSectorRecordSize];
  const uint8_t* live = folder_->sector_record(k);
  std::memcpy(record, live, sector_rec::kFlags);
  record[sector_rec::kFlags] = 0;
  record[sector_rec::kPeriod] = live[sector_rec::kPeriod];
  return ctorrent::vsector(record).verify(data, length);
}

uint32_t qmfolder::accept_range(folder_range* r) {
  if (!writer_) {
    release(r);
    return platform::kErrorAccessDenied;
  }
  uint64_t expected = 0;
  if (uint32_t rc = range_bytes(r->first_sector, r->last_sector, &expected)) {
    release(r);
    return rc;
  }
  if (r->buffer == nullptr) return platform::kErrorInvalidData;
  // Whatever the payload says, the range is written with its own length.
  if ((r->flags & kRangeCompressed) != 0) {
    packed_buffer raw;
    const uint32_t rc = unpack_range_payload(library_block_pool(), r->buffer, r->byte_length, expected, &raw);
    // The packed buffer is finished with whether or not unpacking worked, so it goes back before
    // rc is examined. On success r then carries raw bytes, and its flag is cleared to match.
    release(r);
    if (rc != 0) return rc;
    r->buffer = raw.buffer;
    r->size_class = raw.size_class;
    r->flags = 0;
  } else if (r->byte_length != expected) {
    release(r);
    return platform::kErrorInvalidData;
  }
  r->byte_length = expected;
  const auto* data = static_cast<const uint8_t*>(r->buffer);
  // The sectors' checks run beside each other; the answer names the first bad one, as a
  // check in order would.
  const uint32_t first = r->first_sector, count = r->last_sector - first + 1;
  // Running sums: sector i spans offsets[i] to offsets[i + 1], and the extra entry gives the last
  // sector its end. Lengths 4, 4 and 2 would give 0, 4, 8, 10.
  std::vector<uint32_t> offsets(uint64_t{count} + 1);
  for (uint32_t i = 0; i < count; ++i) offsets[i + 1] = offsets[i] + folder_->sector_length(first + i);
  const uint32_t bad = library_sector_checks().first_failure(
      count, [&](uint32_t i) { return verify_sector(first + i, data + offsets[i], offsets[i + 1] - offsets[i]); });
  if (bad < count) {
    release(r);
    // bad counts from the start of the range: for 10..13, bad = 2 means sector 12 and returns
    // 0xFFFFFFF3.
    return kRangeBusy - (first + bad);
  }
  if (uint32_t rc = writer_->enqueue(*r)) {
    release(r);
    return rc;
  }
  r->buffer = nullptr;
  return 0;
}

uint32_t qmfolder::read_file(uint32_t file, void* out, uint64_t length, uint64_t offset) {
  int fd = read_fds_.find(file);
  bool kept = fd >= 0;
  if (!kept) {
    const std::string rel = folder_->file_path(file);
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
    const uint32_t rc = read_fds_.open_making_room(
        [&](int* out) { return open_beneath(folder_->root_fd(), rel, O_RDONLY | O_NONBLOCK, 0, out); }, &fd);
    if (rc != 0) {
      log_error(rc, "open", folder_->root() + rel);
      return rc;
    }
    // kept decides who closes fd: once the cache holds it, it stays open for later calls;
    // otherwise this call closes it on both ways out.
    if (folder_->writable() && folder_->file_size(file) >= kKeepReadOpenFrom) kept = read_fds_.keep(file, fd);
  }
  const uint32_t rc = read_at(fd, out, length, offset);
  if (rc != 0) {
    log_error(rc, "read", folder_->root() + folder_->file_path(file));
    if (kept) read_fds_.drop(file);
    else ::close(fd);
    return rc;
  }
  if (!kept) ::close(fd);
  return 0;
}

uint32_t qmfolder::read_range(folder_range* r) {
  uint64_t bytes = 0;
  if (uint32_t rc = range_bytes(r->first_sector, r->last_sector, &bytes)) return rc;
  const uint32_t file = folder_->file_of_sector(r->first_sector);
  const uint64_t file_first = folder_->file_first_sector(file);
  std::memcpy(r->content_id, folder_->header(), 16);
  r->buffer = library_block_pool().alloc(bytes, &r->size_class);
  if (r->buffer == nullptr) return platform::kErrorOutOfMemory;
  r->byte_length = bytes;
  auto* data = static_cast<uint8_t*>(r->buffer);
  // Sectors of a single file are read in one go at their offset. Otherwise whole files are laid
  // end to end, so sizes 100, 200 and 50 land at 0, 100 and 300.
  if (r->last_sector < file_first + folder_->file_sector_count(file)) {
    if (uint32_t rc = read_file(file, data, bytes, (r->first_sector - file_first) * kSectorBytes)) {
      release(r);
      return rc;
    }
  } else {
    uint64_t done = 0;
    for (uint32_t j = file; done < bytes; ++j) {
      const uint64_t size = folder_->file_size(j);
      // The last test keeps a file from running past the end of the buffer; the loop condition
      // done < bytes keeps its subtraction from wrapping.
      if (size > kSectorBytes || folder_->file_first_sector(j) > r->last_sector || size > bytes - done) {
        release(r);
        log_printf(0, "err(r): range[%u, %u] exceed over the end of files.\r\n", r->first_sector, r->last_sector);
        return kRangeBusy;
      }
      if (uint32_t rc = read_file(j, data + done, size, 0)) {
        release(r);
        return rc;
      }
      done += size;
    }
  }
  // Packing needs a second buffer, so the raw one is returned on success and on failure alike.
  // byte_length then includes the 8 header bytes.
  if ((r->flags & kRangeCompressed) != 0) {
    packed_buffer packed;
    if (uint32_t rc = pack_range_payload(library_block_pool(), r->buffer, bytes, &packed)) {
      release(r);
      return rc;
    }
    release(r);
    r->buffer = packed.buffer;
    r->size_class = packed.size_class;
    r->byte_length = packed.length;
  }
  return 0;
}
