/*
 * Opens a copy of a zip block and serves its entries by index, on top of a reader that only steps
 * forward through the directory. GetEntry and ReadEntry both position that reader through
 * goToEntry, and openEntry_ records which entry is partly read, so repeated ReadEntry calls
 * continue where the last one stopped. GetEntry closes such an entry, which makes the next read
 * start over. ExtractEntry combines the two: describe, check sizes, then read whole. A null
 * reader_ marks the closed state.
 */
#include "kestrix/common/zip/zip_archive.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "kestrix/common/log.h"
#include "kestrix/common/zip/zip_result.h"
#include "platform/little_endian.h"

namespace kestrix {
namespace {

constexpr uint16_t kExtendedTimestampId = 0x5455;  // "UT"
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kFiletimeUnixEpoch = 11644473600ull;
// Deflate cannot expand one input byte into more than 1,032 output bytes.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The sum is signed, so times before 1970 work too; t = 0 gives 116444736000000000.
uint64_t unixToFiletime(int64_t t) {
  return static_cast<uint64_t>(t + static_cast<int64_t>(kFiletimeUnixEpoch)) * 10000000ull;
}

// The DOS stamp carries local time without a zone: convert with the machine's zone.
uint64_t dosToFiletime(const ZipCentralHeader& h) {
  std::tm tm{};
  tm.tm_sec = h.second;
  tm.tm_min = h.minute;
  tm.tm_hour = h.hour;
  tm.tm_mday = h.day;
  // The header's month already counts from 0, as tm_mon does, while its year is the full number.
  tm.tm_mon = h.month;
  tm.tm_year = h.year - 1900;
  // Lets mktime find out whether daylight saving applied on that date.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : unixToFiletime(t);
}

uint32_t windowsAttributes(uint32_t external) {
  uint32_t a = 0x80;
  if (external & ((1u << 30) | 0x10)) a |= 0x10;
  if (external & 0x20) a |= 0x20;
  if (external & 0x02) a |= 0x02;
  // Bit 23 is the owner-write bit of the Unix mode in the upper half. Where it is clear the entry
  // counts as read-only, so external bits of just 0x20 give 0xA1.
  if (!(external & (1u << 23)) || (external & 0x01)) a |= 0x01;
  if (external & 0x04) a |= 0x04;
  return a;
}

// The first extended-timestamp block replaces the DOS-based times it carries.
void applyExtendedTimestamp(const std::vector<uint8_t>& extra, ZipEntryInfo& info) {
  size_t pos = 0;
  while (pos + 4 <= extra.size()) {
    uint16_t id = platform::loadU16(&extra[pos]);
    size_t size = platform::loadU16(&extra[pos + 2]);
    const uint8_t* block = extra.data() + pos + 4;
    // A block that claims more than is left is cut to the rest, which keeps the reads below and
    // the next pos inside extra.
    size = std::min(size, extra.size() - pos - 4);
    if (id == kExtendedTimestampId) {
      if (size < 1) return;
      uint8_t flags = block[0];
      size_t at = 1;
      uint64_t* targets[3] = {&info.modificationTime, &info.accessTime, &info.creationTime};
      // Times are packed in bit order and an absent one takes no space. Flags 0x05 put the
      // modification time at byte 1 and the creation time at byte 5.
      for (int bit = 0; bit < 3; ++bit) {
        if (!(flags & (1u << bit))) continue;
        if (at + 4 > size) break;
        *targets[bit] = unixToFiletime(static_cast<int32_t>(platform::loadU32(block + at)));
        at += 4;
      }
      return;
    }
    pos += 4 + size;
  }
}

uint32_t navigationFailure(int rc) {
  if (rc == kUnzEndOfList) return kZipBadArgument;
  if (rc == kUnzReadError) return kZipReadError;
  return kZipCorrupt;
}

}  // namespace

std::unique_ptr<ZipArchive> ZipArchive::OpenMemory(const void* data, size_t length,
                                                   int* openError) {
  auto fail = [&](int rc) {
    if (openError) *openError = rc;
    return nullptr;
  };
  if (!data) return fail(kUnzBadParam);
  // The source takes a 32-bit length; a larger block would be truncated by the cast below.
  if (length > UINT32_MAX) return fail(kUnzBadZipFile);
  std::unique_ptr<ZipArchive> archive(new (std::nothrow) ZipArchive());
  if (!archive) return fail(kUnzNoMemory);
  try {
    archive->block_.assign(static_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    return fail(kUnzNoMemory);
  }
  // The reader works on the archive's own copy, so block_ must stay unchanged for as long as
  // reader_ exists.
  const auto* bytes = reinterpret_cast<const uint8_t*>(archive->block_.data());
  int rc = ZipReader::Open(ZipSource(bytes, static_cast<uint32_t>(length)), archive->reader_);
  if (rc != kUnzOk) return fail(rc);
  if (openError) *openError = kUnzOk;
  return archive;
}

// Expects an index already checked against the entry count, since a negative one would turn into a
// huge target.
uint32_t ZipArchive::goToEntry(int index) {
  auto target = static_cast<uint32_t>(index);
  int rc = kUnzOk;
  // There is no step back. From entry 2, target 0 restarts at the first entry, while target 3
  // takes one step.
  if (!reader_->currentValid() || reader_->currentEntry() > target) rc = reader_->GoToFirstEntry();
  while (rc == kUnzOk && reader_->currentEntry() < target) rc = reader_->GoToNextEntry();
  return rc == kUnzOk ? kZipOk : navigationFailure(rc);
}

uint32_t ZipArchive::GetEntry(int index, ZipEntryInfo& info) {
  if (!reader_) return kZipNotReadable;
  if (index < 0 || index >= reader_->entryCount()) return kZipBadArgument;
  // Done before the cache is consulted, so that even a cached answer ends a partial read.
  if (openEntry_ >= 0) {
    reader_->CloseCurrentEntry();
    openEntry_ = -1;
  }
  if (cachedInfo_.index == index) {
    info = cachedInfo_;
    return kZipOk;
  }
  if (uint32_t rc = goToEntry(index); rc != kZipOk) return rc;
  // Filled apart from info, so a failure leaves both the caller's struct and the cache as they
  // were.
  ZipEntryInfo e;
  int rc = reader_->ReadCurrentHeader(&e.name, kNameCapacity);
  if (rc != kUnzOk) return navigationFailure(rc);
  ZipLocalLayout layout;
  if (reader_->CheckLocalHeader(layout) != kUnzOk) return kZipCorrupt;
  std::vector<uint8_t> extra(layout.extraLength);
  ZipSource& s = reader_->source();
  // Layout positions are relative to the archive; the prefix turns them into positions in the
  // block.
  s.seek(s.prefix() + layout.extraPosition);
  if (!s.readExact(extra.data(), layout.extraLength)) return kZipReadError;

  const ZipCentralHeader& h = reader_->header();
  e.index = index;
  e.attributes = windowsAttributes(h.externalAttributes);
  // All three times start from the DOS stamp. The extended timestamp must be applied afterwards,
  // as it replaces only those it carries.
  e.accessTime = e.creationTime = e.modificationTime = dosToFiletime(h);
  e.compressedSize = h.compressedSize;
  e.uncompressedSize = h.uncompressedSize;
  applyExtendedTimestamp(extra, e);
  // The cache is filled first because the move below empties e.
  cachedInfo_ = e;
  info = std::move(e);
  return kZipOk;
}

uint32_t ZipArchive::ReadEntry(int index, void* buffer, uint32_t length, uint32_t* delivered) {
  auto* out = static_cast<uint8_t*>(buffer);
  // Common end of a failed read: zeroes what got no data, reports the count and closes the entry,
  // so a retry begins at its first byte.
  auto fail = [&](uint32_t written, uint32_t code) {
    if (length > written) std::memset(out + written, 0, length - written);
    if (delivered) *delivered = written;
    if (openEntry_ >= 0) reader_->CloseCurrentEntry();
    openEntry_ = -1;
    return code;
  };
  if (delivered) *delivered = 0;
  if (!reader_) return kZipNotReadable;
  if (index < 0 || index >= reader_->entryCount()) return kZipBadArgument;
  if (!buffer && length) return kZipBadArgument;
  // The same index as last time continues the open entry; another index abandons it.
  if (openEntry_ != index) {
    reader_->CloseCurrentEntry();
    openEntry_ = -1;
    if (goToEntry(index) != kZipOk || reader_->OpenCurrentEntry() != kUnzOk)
      return fail(0, kZipEntryFailed);
    openEntry_ = index;
  }
  ZipEntryReader* entry = reader_->entryReader();
  // Must be taken before the read, which lowers uncompressedLeft().
  uint32_t expected = std::min({length, entry->uncompressedLeft(), static_cast<uint32_t>(INT_MAX)});
  int n = reader_->ReadCurrentEntry(buffer, length);
  if (n < 0) {
    kxlog()->warn("zip entry {} cannot be read: {}", index, n);
    return fail(0, kZipEntryFailed);
  }
  auto got = static_cast<uint32_t>(n);
  // The reader ends early without an error code, so only the count shows it: 9 bytes declared with
  // 5 stored gives 5 < 9.
  if (got < expected) {
    kxlog()->warn("zip entry {} ends short: {} of {} bytes", index, got, expected);
    return fail(got, kZipEntryFailed);
  }
  // The checksum can be judged only after the last byte, so earlier pieces have been handed out
  // unverified.
  if (entry->uncompressedLeft() == 0 && !entry->crcMatches()) {
    kxlog()->warn("zip entry {} has a wrong CRC-32", index);
    return fail(got, kZipEntryFailed);
  }
  if (length > got) std::memset(out + got, 0, length - got);
  if (delivered) *delivered = got;
  // With length 0 this is false, so such a call closes the entry and returns kZipOk.
  if (got > 0 && got == length) return kZipMore;
  reader_->CloseCurrentEntry();
  openEntry_ = -1;
  return kZipOk;
}

uint32_t ZipArchive::ExtractEntry(int index, std::string& out, uint32_t maxSize) {
  out.clear();
  ZipEntryInfo info;
  if (uint32_t rc = GetEntry(index, info); rc != kZipOk) return rc;
  const ZipCentralHeader& h = reader_->header();
  uint64_t size = info.uncompressedSize;
  uint64_t packed = info.compressedSize;
  // Computed in 64 bits, where a 32-bit size times 1032 cannot overflow. Stored data cannot grow,
  // so its ceiling is the packed size.
  uint64_t ceiling = h.method == 0 ? packed : packed * kMaxDeflateRatio + 64;
  if (size > maxSize || packed > reader_->source().length() || size > ceiling) {
    kxlog()->warn("zip entry {} refused: {} bytes from {} packed (cap {}, block {})", index, size,
                 packed, maxSize, reader_->source().length());
    return kZipEntryFailed;
  }
  try {
    out.assign(size, '\0');
  } catch (const std::bad_alloc&) {
    kxlog()->warn("zip entry {}: no memory for {} bytes", index, size);
    return kZipEntryFailed;
  }
  // The buffer fits exactly, so a good entry answers kZipMore here, or kZipOk when it is empty.
  uint32_t rc = ReadEntry(index, out.data(), static_cast<uint32_t>(size));
  if (rc == kZipMore) rc = ReadEntry(index, nullptr, 0);  // closes the finished entry
  if (rc != kZipOk) out.clear();
  return rc;
}

uint32_t ZipArchive::Close() {
  if (!reader_) return kZipNotReadable;
  reader_->CloseCurrentEntry();
  // The reader goes before the block because its source points into block_.
  reader_.reset();
  block_ = std::string();
  openEntry_ = -1;
  cachedInfo_ = ZipEntryInfo{};
  return kZipOk;
}

}  // namespace kestrix
