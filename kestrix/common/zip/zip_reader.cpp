/*
 * Turns a block of bytes into a walk over zip entries. Open finds the end record, derives the
 * prefix and lands on the first entry; GoToNextEntry then steps by the lengths in the header just
 * read. Both moves go through ReadCurrentHeader, which fills header_, and OpenCurrentEntry relies
 * on that header to check the local one before it creates entry_. The methods here share one read
 * position in source_, so each seeks before it reads. At most one entry is open at a time.
 */
#include "kestrix/common/zip/zip_reader.h"

#include <algorithm>
#include <new>

#include "kestrix/common/zip/zip_result.h"

namespace kestrix {
namespace {

constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralFixedSize = 46;
constexpr uint32_t kLocalFixedSize = 30;
constexpr uint32_t kEndRecordSearchSpan = 65535;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;

// Position of the last end-record signature that starts within the last 65,535 bytes, or -1.
int64_t findEndRecord(const uint8_t* data, uint32_t length) {
  // Without this the unsigned length - 4 below would wrap for a tiny block.
  if (length < 4) return -1;
  // A block shorter than the span is searched down to 0; one of 100,000 bytes down to 34,465. The
  // loop index is signed 64-bit, so it can step to -1 and end the loop when lowest is 0.
  uint32_t lowest = length - std::min(length, kEndRecordSearchSpan);
  for (int64_t p = length - 4; p >= lowest; --p) {
    if (data[p] == 0x50 && data[p + 1] == 0x4B && data[p + 2] == 0x05 && data[p + 3] == 0x06)
      return p;
  }
  return -1;
}

}  // namespace

int ZipReader::Open(ZipSource source, std::unique_ptr<ZipReader>& out) {
  std::unique_ptr<ZipReader> r(new (std::nothrow) ZipReader(source));
  if (!r) return kUnzNoMemory;
  ZipSource& s = r->source_;
  // An end record at 0 leaves no room for an archive in front of it: refused like none found.
  int64_t found = findEndRecord(s.data(), s.length());
  if (found <= 0) return kUnzReadError;
  uint32_t position = static_cast<uint32_t>(found);

  // The prefix is still unknown here, and found is already an offset of the whole block, so
  // nothing is added.
  s.seek(position);
  uint32_t signature = 0, centralSize = 0, centralOffset = 0;
  uint16_t disk = 0, centralDisk = 0, entriesHere = 0, entriesTotal = 0, commentLength = 0;
  if (!s.readU32(signature) || !s.readU16(disk) || !s.readU16(centralDisk) ||
      !s.readU16(entriesHere) || !s.readU16(entriesTotal) || !s.readU32(centralSize) ||
      !s.readU32(centralOffset) || !s.readU16(commentLength))
    return kUnzReadError;
  if (entriesHere != entriesTotal || disk != 0 || centralDisk != 0) return kUnzBadZipFile;
  // Summed in 64 bits, because two large 32-bit fields could wrap and pass the check below.
  uint64_t centralEnd = uint64_t{centralOffset} + centralSize;
  if (position < centralEnd) return kUnzBadZipFile;
  // The directory is taken to end right at the end record, so any surplus is foreign data in
  // front. With the record at 1600, offset 500 and size 100, the prefix is 1000. It must be set
  // before GoToFirstEntry, whose seek adds it.
  s.setPrefix(static_cast<uint32_t>(position - centralEnd));

  r->entryCount_ = entriesTotal;
  r->centralOffset_ = centralOffset;
  // The result is dropped on purpose: an empty archive has no central header to read, yet opens
  // with currentValid_ false.
  r->GoToFirstEntry();
  out = std::move(r);
  return kUnzOk;
}

// Also the way back after a failed step, since GoToNextEntry refuses to move while currentValid_
// is false.
int ZipReader::GoToFirstEntry() {
  CloseCurrentEntry();
  currentEntry_ = 0;
  centralPosition_ = centralOffset_;
  int rc = ReadCurrentHeader(nullptr, 0);
  currentValid_ = rc == kUnzOk;
  return rc;
}

int ZipReader::GoToNextEntry() {
  // At the last entry this returns before anything changes, so that entry stays current and, if
  // opened, stays open.
  if (!currentValid_ || currentEntry_ + 1 >= entryCount_) return kUnzEndOfList;
  CloseCurrentEntry();
  // header_ must still describe the entry being left, as its three variable lengths give the
  // distance: name 8, extra 4 and comment 0 move 58 bytes on.
  centralPosition_ += kCentralFixedSize + uint64_t{header_.nameLength} + header_.extraLength +
                      header_.commentLength;
  ++currentEntry_;
  int rc = ReadCurrentHeader(nullptr, 0);
  currentValid_ = rc == kUnzOk;
  return rc;
}

int ZipReader::ReadCurrentHeader(std::string* name, size_t nameCapacity) {
  ZipSource& s = source_;
  s.seek(s.prefix() + centralPosition_);
  uint32_t signature = 0;
  if (!s.readU32(signature)) return kUnzReadError;
  if (signature != kCentralSignature) return kUnzBadZipFile;
  ZipCentralHeader h;
  if (!s.readU16(h.versionMadeBy) || !s.readU16(h.versionNeeded) || !s.readU16(h.flags) ||
      !s.readU16(h.method) || !s.readU32(h.dosDateTime) || !s.readU32(h.crc32) ||
      !s.readU32(h.compressedSize) || !s.readU32(h.uncompressedSize) ||
      !s.readU16(h.nameLength) || !s.readU16(h.extraLength) || !s.readU16(h.commentLength) ||
      !s.readU16(h.diskNumber) || !s.readU16(h.internalAttributes) ||
      !s.readU32(h.externalAttributes) || !s.readU32(h.localHeaderOffset))
    return kUnzReadError;
  // Packed DOS time with two-second steps: 0x58653905 gives 2024, month 2 (March), day 5,
  // 07:08:10. A stored month of 0 comes out as -1.
  uint32_t dt = h.dosDateTime;
  h.second = static_cast<int>(2 * (dt & 0x1F));
  h.minute = static_cast<int>((dt >> 5) & 0x3F);
  h.hour = static_cast<int>((dt >> 11) & 0x1F);
  h.day = static_cast<int>((dt >> 16) & 0x1F);
  h.month = static_cast<int>((dt >> 21) & 0x0F) - 1;
  h.year = static_cast<int>((dt >> 25) & 0x7F) + 1980;
  if (name && nameCapacity > 0) {
    // One place of the capacity is kept back, as for a terminator: a 12-byte name with capacity 10
    // yields 9 bytes.
    size_t n = std::min<size_t>(h.nameLength, nameCapacity - 1);
    name->assign(n, '\0');
    if (!s.readExact(name->data(), static_cast<uint32_t>(n))) return kUnzReadError;
  }
  // Assigned only after every read succeeded, so a failure leaves the previous header in place.
  header_ = h;
  return kUnzOk;
}

int ZipReader::CheckLocalHeader(ZipLocalLayout& layout) {
  ZipSource& s = source_;
  s.seek(s.prefix() + uint64_t{header_.localHeaderOffset});
  uint32_t signature = 0, dosDateTime = 0, crc = 0, compressed = 0, uncompressed = 0;
  uint16_t version = 0, flags = 0, method = 0, nameLength = 0, extraLength = 0;
  if (!s.readU32(signature)) return kUnzReadError;
  if (signature != kLocalSignature) return kUnzBadZipFile;
  if (!s.readU16(version) || !s.readU16(flags) || !s.readU16(method)) return kUnzReadError;
  // Only methods 0 (stored) and 8 (deflated) pass, and both headers must agree.
  if (method != header_.method || (method != 0 && method != 8)) return kUnzBadZipFile;
  if (!s.readU32(dosDateTime) || !s.readU32(crc) || !s.readU32(compressed) ||
      !s.readU32(uncompressed))
    return kUnzReadError;
  // With the data descriptor flag set, CRC and sizes may follow the data instead, so the local
  // fields prove nothing and are not compared.
  if (!(flags & kFlagDataDescriptor) &&
      (crc != header_.crc32 || compressed != header_.compressedSize ||
       uncompressed != header_.uncompressedSize))
    return kUnzBadZipFile;
  if (!s.readU16(nameLength)) return kUnzReadError;
  if (nameLength != header_.nameLength) return kUnzBadZipFile;
  if (!s.readU16(extraLength)) return kUnzReadError;
  // The local extra length counts here, since it may differ from the central one. A header at 0
  // with name 5 and extra 4 puts the data at 39. The prefix is not included.
  layout.extraPosition = uint64_t{header_.localHeaderOffset} + kLocalFixedSize + nameLength;
  layout.extraLength = extraLength;
  layout.dataPosition = layout.extraPosition + extraLength;
  return kUnzOk;
}

int ZipReader::OpenCurrentEntry() {
  if (!currentValid_) return kUnzBadParam;
  CloseCurrentEntry();
  ZipLocalLayout layout;
  // Every failure, a short read included, is reported as kUnzBadZipFile.
  if (CheckLocalHeader(layout) != kUnzOk) return kUnzBadZipFile;
  return ZipEntryReader::Open(source_, layout.dataPosition, header_.method, header_.crc32,
                              header_.compressedSize, header_.uncompressedSize, entry_);
}

int ZipReader::ReadCurrentEntry(void* buffer, uint32_t length) {
  if (!entry_) return kUnzBadParam;
  return entry_->Read(buffer, length);
}

// Hands on the verdict of the entry's Close, and is harmless without an open entry. Moving to
// another entry or reopening closes too but discards that verdict, so a caller who wants the CRC
// result must call this first.
int ZipReader::CloseCurrentEntry() {
  if (!entry_) return kUnzOk;
  int rc = entry_->Close();
  entry_.reset();
  return rc;
}

}  // namespace kestrix
