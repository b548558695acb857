/*
 * Gives typed access to a folder image held in memory. create wraps each file and sector record in
 * a small view that points into the image bytes, so setters change the image itself and the views
 * hold no copies. A sector's content takes one of three forms: the bytes themselves up to
 * kInlineMax, a repeated pattern when the period is not 0, or else an MD5 signature. file_list_
 * can be sorted by path or by first sector, and order_ records which, because find_file must
 * search with the order the list was sorted by.
 */
#include "swarmelcore/image/ctorrent.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "enginecommon/md5.h"
#include "swarmelcore/base/folded_compare.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

// Seconds between the FILETIME epoch of 1601 and the Unix epoch of 1970; FILETIME counts in ticks
// of 100 ns.
constexpr uint64_t kUnixToFiletimeSeconds = 11644473600ull;
constexpr uint64_t kFiletimeTicksPerSecond = 10000000ull;

// Offsets are relative to the base passed in: the file record for names and folders, the table
// entry itself for folder strings.
const char16_t* string_at(const uint8_t* base, uint32_t offset) {
  return reinterpret_cast<const char16_t*>(base + offset);
}

const ctorrent::vfile* as_vfile(const CTorrent::torrent_file* f) {
  return static_cast<const ctorrent::vfile*>(f);
}

int compare_paths(const CTorrent::torrent_file* a, const CTorrent::torrent_file* b) {
  int c = compare_folded(a->folder(), b->folder());
  return c != 0 ? c : compare_folded(a->name(), b->name());
}

// Whether `len` bytes at `data` are the first `period` bytes of `pattern` repeated, the last
// repetition cut.
bool matches_pattern(const uint8_t* data, uint64_t len, const uint8_t* pattern, uint32_t period) {
  uint64_t pos = 0;
  // The period must not be 0, or pos would never advance; verify handles that case before it
  // calls. With len 10 and period 4 the loop compares at 0 and 4, and the last line compares the 2
  // bytes left at 8.
  for (; pos + period <= len; pos += period)
    if (std::memcmp(data + pos, pattern, period) != 0) return false;
  return std::memcmp(data + pos, pattern, len - pos) == 0;
}

void expand_pattern(uint8_t* out, uint32_t len, const uint8_t* pattern, uint32_t period) {
  uint32_t pos = 0;
  for (; pos + period <= len; pos += period) std::memcpy(out + pos, pattern, period);
  std::memcpy(out + pos, pattern, len - pos);
}

}  // namespace

// ---- vfile ----

uint32_t ctorrent::vfile::attributes() const { return load_u32(rec_ + file_rec::kAttributes); }

// The sum is widened first, so even the largest 32-bit time fits. Unix time 0 gives
// 116444736000000000.
uint64_t ctorrent::vfile::file_time(uint64_t* out) const {
  *out = (uint64_t{unix_time()} + kUnixToFiletimeSeconds) * kFiletimeTicksPerSecond;
  return *out;
}

uint32_t ctorrent::vfile::unix_time() const { return load_u32(rec_ + file_rec::kMtime); }

// Each part is cut to kMaxStringChars, so out needs room for twice that plus 2 characters, for the
// backslash and the terminator. A file with an empty folder gets no backslash.
char16_t* ctorrent::vfile::full_path(char16_t* out) const {
  std::u16string_view dir = folder(), leaf = name();
  if (dir.size() > kMaxStringChars) dir = dir.substr(0, kMaxStringChars);
  if (leaf.size() > kMaxStringChars) leaf = leaf.substr(0, kMaxStringChars);
  char16_t* p = out;
  if (!dir.empty()) {
    p = std::copy(dir.begin(), dir.end(), p);
    *p++ = u'\\';
  }
  p = std::copy(leaf.begin(), leaf.end(), p);
  *p = 0;
  return out;
}

const char16_t* ctorrent::vfile::folder() const {
  return string_at(rec_, load_u32(rec_ + file_rec::kDirOffset));
}

const char16_t* ctorrent::vfile::name() const {
  return string_at(rec_, load_u32(rec_ + file_rec::kNameOffset));
}

uint64_t ctorrent::vfile::size() const { return load_u64(rec_ + file_rec::kSize); }

uint32_t ctorrent::vfile::sector_count() const { return static_cast<uint32_t>(sectors_for_size(size())); }

uint32_t ctorrent::vfile::first_sector() const { return load_u32(rec_ + file_rec::kFirstSector); }

uint32_t ctorrent::vfile::state_word() const { return load_u32(rec_ + file_rec::kStateWord); }

void ctorrent::vfile::set_state_word(uint32_t v) { store_u32(rec_ + file_rec::kStateWord, v); }

// ---- vsector ----

uint32_t ctorrent::vsector::length() const {
  return load_u32(rec_ + sector_rec::kLengthWord) & sector_rec::kLengthMask;
}

uint8_t ctorrent::vsector::flags() const { return rec_[sector_rec::kFlags]; }

uint8_t ctorrent::vsector::period() const { return rec_[sector_rec::kPeriod]; }

// Returns the bytes written to out, which must hold length() bytes. A sector known only by its
// signature gives 0, since its data is not in the image.
uint32_t ctorrent::vsector::copy_data(uint8_t* out) const {
  const uint32_t len = length();
  if (len <= kInlineMax) {
    std::memcpy(out, rec_, len);
    return len;
  }
  if (period() == 0) return 0;
  expand_pattern(out, len, rec_, period());
  return len;
}

// Inline and pattern sectors have no signature: out stays untouched and the result is false.
bool ctorrent::vsector::copy_signature(uint8_t out[16]) const {
  if (length() <= kInlineMax || period() != 0) return false;
  std::memcpy(out, rec_ + sector_rec::kSignature, 16);
  return true;
}

bool ctorrent::vsector::verify(const void* data, uint64_t len) const {
  auto bytes = static_cast<const uint8_t*>(data);
  // Empty data never verifies, not even against a sector of length 0.
  if (len == 0) return false;
  if (len <= kInlineMax) return std::memcmp(bytes, rec_, len) == 0;
  if (len != length()) return false;
  if (period() == 0) {
    uint8_t digest[16];
    md5_digest(bytes, len, digest);
    return std::memcmp(digest, rec_ + sector_rec::kSignature, 16) == 0;
  }
  // A pattern sector is compared directly, with no digest to compute.
  return matches_pattern(bytes, len, rec_, period());
}

bool ctorrent::vsector::same_content(const file_sector* other_sector) const {
  auto other = static_cast<const vsector*>(other_sector);
  const uint32_t len = length();
  if (len != other->length()) return false;
  if (len == 0) return true;
  const uint8_t p = period(), q = other->period();
  // Two patterns match only with the same period and the same bytes; they are not expanded to
  // compare their contents.
  if (p != 0 && q != 0) return p == q && std::memcmp(rec_, other->rec_, p) == 0;
  if (p == 0 && q == 0) return std::memcmp(rec_, other->rec_, 16) == 0;
  // With a pattern on one side and a signature on the other, the pattern is expanded to the full
  // length and hashed, as the signature cannot be turned back into data.
  const vsector* pattern = p != 0 ? this : other;
  const vsector* signed_one = p != 0 ? other : this;
  std::vector<uint8_t> expanded(len);
  pattern->copy_data(expanded.data());
  uint8_t digest[16];
  md5_digest(expanded.data(), len, digest);
  return std::memcmp(digest, signed_one->rec_ + sector_rec::kSignature, 16) == 0;
}

bool ctorrent::vsector::is_present() const { return (flags() & kSectorPresent) != 0; }

void ctorrent::vsector::set_present() { rec_[sector_rec::kFlags] |= kSectorPresent; }

void ctorrent::vsector::clear_present() {
  rec_[sector_rec::kFlags] = static_cast<uint8_t>(rec_[sector_rec::kFlags] & ~kSectorPresent);
}

// ---- ctorrent ----

uint32_t ctorrent::create(TorrentImage&& image, std::unique_ptr<ctorrent>& out) {
  try {
    std::unique_ptr<ctorrent> t(new ctorrent(std::move(image)));
    uint8_t* img = t->image();
    const uint32_t files = t->file_table();
    const uint32_t file_count = load_u32(img + header::kFileCount);
    const uint32_t sector_count = load_u32(img + header::kSectorCount);
    const uint32_t string_count = load_u32(img + header::kStringCount);
    // Must come before the loop: file_list_ keeps pointers to the elements of files_, and a
    // reallocation while filling it would leave them dangling.
    t->files_.reserve(file_count);
    t->file_list_.reserve(file_count);
    // The 64-bit index keeps the product with the record size from wrapping at 32 bits.
    for (uint64_t i = 0; i < file_count; ++i) {
      t->files_.emplace_back(img + files + i * kFileRecordSize);
      t->file_list_.push_back(&t->files_.back());
    }
    t->sectors_.reserve(sector_count);
    for (uint64_t i = 0; i < sector_count; ++i)
      t->sectors_.emplace_back(img + kImageHeaderSize + i * kSectorRecordSize);
    // The string table starts right after the last file record and has one 4-byte offset per
    // string.
    const uint64_t table = files + uint64_t{file_count} * kFileRecordSize;
    t->folder_strings_.reserve(string_count);
    for (uint64_t i = 0; i < string_count; ++i) {
      const uint8_t* entry = img + table + i * 4;
      // The offset counts from the entry's own position: the third entry, at table + 8, holding
      // 100 points to table + 108.
      t->folder_strings_.push_back(string_at(entry, load_u32(entry)));
    }
    // has_folder_string searches this list by halves, so both must use the same comparison.
    std::stable_sort(t->folder_strings_.begin(), t->folder_strings_.end(),
                     [](const char16_t* a, const char16_t* b) { return compare_folded(a, b) < 0; });
    // out is set only when everything is built; when memory runs out it stays as it was.
    out = std::move(t);
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
}

void ctorrent::get_content_id(uint8_t out[16]) const { std::memcpy(out, image() + header::kContentId, 16); }
uint32_t ctorrent::get_resource_id() const { return load_u32(image() + header::kResourceId); }
uint32_t ctorrent::get_created_time() const { return load_u32(image() + header::kCreatedTime); }
uint32_t ctorrent::get_image_length() const { return image_end(image()); }
uint64_t ctorrent::get_total_bytes() const { return load_u64(image() + header::kTotalBytes); }
uint32_t ctorrent::get_sector_count() const { return load_u32(image() + header::kSectorCount); }
uint32_t ctorrent::get_string_count() const { return load_u32(image() + header::kStringCount); }
uint32_t ctorrent::get_file_count() const { return load_u32(image() + header::kFileCount); }

// The index follows the current order of file_list_, so after a sort the same index may name
// another file.
CTorrent::torrent_file* ctorrent::file_at(uint64_t i) { return file_list_[i]; }

// k counts from the file's own first sector and is not checked. With first sector 40, k = 2 gives
// sectors_[42] and offset 2 * kSectorBytes. For an inline file the offset is all ones, as its data
// sits in the record.
CTorrent::file_sector* ctorrent::sector_of_file(const torrent_file* f, uint64_t k, uint64_t* offset) {
  *offset = f->size() > kInlineMax ? k * kSectorBytes : ~uint64_t{0};
  return &sectors_[as_vfile(f)->first_sector() + k];
}

CTorrent::file_sector* ctorrent::sector_at(uint64_t i) { return &sectors_[i]; }

// Copies pointers in folded order, not text. out needs get_string_count() slots, and the pointers
// last only as long as the image.
void ctorrent::copy_folder_strings(const char16_t** out) const {
  std::copy(folder_strings_.begin(), folder_strings_.end(), out);
}

bool ctorrent::has_folder_string(const char16_t* text) const {
  auto it = std::lower_bound(folder_strings_.begin(), folder_strings_.end(), text,
                             [](const char16_t* a, const char16_t* b) { return compare_folded(a, b) < 0; });
  return it != folder_strings_.end() && compare_folded(*it, text) == 0;
}

// The key need not belong to this image, but in sector order it is read as a vfile and so must be
// one.
CTorrent::torrent_file* ctorrent::find_file(const torrent_file* key) {
  auto less = [this](const torrent_file* a, const torrent_file* b) {
    if (order_ == Order::Path) return compare_paths(a, b) < 0;
    return as_vfile(a)->first_sector() < as_vfile(b)->first_sector();
  };
  // Turns away an empty list and keys outside its ends before the search.
  if (file_list_.empty() || less(key, file_list_.front()) || less(file_list_.back(), key)) return nullptr;
  auto it = std::lower_bound(file_list_.begin(), file_list_.end(), key,
                             [&](const vfile* e, const torrent_file* k) { return less(e, k); });
  // lower_bound finds the first entry not below the key; it is a match only if the key is not
  // below it either.
  if (it == file_list_.end() || less(key, *it)) return nullptr;
  return *it;
}

void ctorrent::sort_files_by_path() {
  // A stable sort keeps files whose folded paths are equal in their earlier relative order.
  std::stable_sort(file_list_.begin(), file_list_.end(),
                   [](const vfile* a, const vfile* b) { return compare_paths(a, b) < 0; });
  order_ = Order::Path;
}

void ctorrent::sort_files_by_sector() {
  std::sort(file_list_.begin(), file_list_.end(),
            [](const vfile* a, const vfile* b) { return a->first_sector() < b->first_sector(); });
  // Must change together with the sort, or find_file would search by the wrong key.
  order_ = Order::Sector;
}

void ctorrent::mark_complete() {
  for (vfile& f : files_) {
    f.set_state_word(0);
    // Inline files carry their data in the record, so their sector flags are left alone.
    if (f.size() <= kInlineMax) continue;
    for (uint64_t k = 0, n = f.sector_count(); k < n; ++k) {
      uint8_t& flags = sectors_[f.first_sector() + k].record()[sector_rec::kFlags];
      // 0xF3 clears bits 2 and 3 and keeps the others: 0x0D becomes 0x01 before the present bit is
      // added.
      flags = static_cast<uint8_t>((flags & 0xF3) | kSectorPresent);
    }
  }
}

void ctorrent::mark_empty() {
  for (vfile& f : files_) {
    // Or-ing keeps the count in the low bits; a finished file's 0 becomes plain kStateNotFinal.
    f.set_state_word(f.state_word() | kStateNotFinal);
    if (f.size() <= kInlineMax) continue;
    for (uint64_t k = 0, n = f.sector_count(); k < n; ++k) {
      uint8_t& flags = sectors_[f.first_sector() + k].record()[sector_rec::kFlags];
      // 0x73 clears bits 2, 3 and 7, so 0x8D becomes 0x01.
      flags = static_cast<uint8_t>(flags & 0x73);
    }
  }
}

uint32_t ctorrent::copy_inline_data(const torrent_file* f, void* out) const {
  const uint64_t size = f->size();
  // 0 is returned both for a file too large to be inline and for an empty one; the size tells them
  // apart.
  if (size > kInlineMax) return 0;
  std::memcpy(out, sectors_[as_vfile(f)->first_sector()].record(), size);
  return static_cast<uint32_t>(size);
}

bool digest_matches(ctorrent& image) {
  // State words and present bits change as sectors arrive, so they are reset before hashing. The
  // image stays marked empty afterwards, whatever the result.
  image.mark_empty();
  uint8_t* b = image.image();
  uint8_t digest[16];
  md5_digest(b + header::kDigestStart, image_end(b) - header::kDigestStart, digest);
  return std::memcmp(digest, b + header::kContentId, 16) == 0;
}

}  // namespace swarmel
