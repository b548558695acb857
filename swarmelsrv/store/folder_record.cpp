/*
 * Reads, writes and validates the variable parts of a folder slot in place. Setters store a text,
 * its terminator and its length together, and validation checks that the three agree. Getters
 * clamp the stored length themselves, so they also work on a record that has not been validated.
 */
#include "swarmelsrv/store/folder_record.h"

#include <algorithm>

namespace swarmelsrv {

namespace {

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

std::u16string FolderRecord::utf16_text(uint32_t off, uint16_t length) const {
  // The stored length can be anything up to 65535; without the clamp the loop could read past the
  // slot.
  const uint32_t n = std::min<uint32_t>(length, kMaxTextUnits);
  std::u16string out(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) out[i] = unit_at(off, i);
  return out;
}

void FolderRecord::set_utf16_text(uint32_t off, uint32_t length_off, std::u16string_view v) {
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(v.size(), kMaxTextUnits));
  for (uint32_t i = 0; i < n; ++i) platform::storeU16(bytes_ + off + 2 * i, v[i]);
  // With n at most 259 the terminator still fits the 260 units: for the root it ends at byte 648,
  // where the download path begins.
  platform::storeU16(bytes_ + off + 2 * n, 0);
  platform::storeU16(bytes_ + length_off, static_cast<uint16_t>(n));
}

std::string FolderRecord::tracker_text() const {
  const uint32_t n = std::min<uint32_t>(tracker_length(), kMaxTrackerBytes);
  return std::string(reinterpret_cast<const char*>(bytes_ + kOffTracker), n);
}

void FolderRecord::set_tracker_text(std::string_view v) {
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(v.size(), kMaxTrackerBytes));
  std::memcpy(bytes_ + kOffTracker, v.data(), n);
  // At the full 359 bytes this is byte 2047, the last one of the slot.
  bytes_[kOffTracker + n] = 0;
  platform::storeU16(bytes_ + kOffLenTracker, static_cast<uint16_t>(n));
}

const char* FolderRecord::invalid_reason() const {
  if (all_zero(folder_id(), 16)) return "FolderId all zero";
  if (all_zero(content_id(), 16)) return "ContentId all zero";
  if (owner_id() < kMinOwner || owner_id() > kMaxOwner) return "OwnerId out of range";
  if (total_bytes() < bytes_to_update()) return "BytesToUpdate above TotalBytes";
  if (status() > 15 || last_status() > 15 || comparing_mode() > 15) return "status byte above 15";
  const uint32_t l1 = root_length(), l2 = download_length(), l3 = temp_length(), l4 = tracker_length();
  // The range test must come before unit_at, which does not check its index. The same order holds
  // for the three tests below.
  if (l1 < 4 || l1 > kMaxTextUnits || unit_at(kOffRoot, l1) != 0) return "bad root length";
  if (l2 > kMaxTextUnits || unit_at(kOffDownload, l2) != 0) return "bad download path length";
  if (l3 > kMaxTextUnits || unit_at(kOffTemp, l3) != 0) return "bad temporary file length";
  if (l4 > kMaxTrackerBytes || bytes_[kOffTracker + l4] != 0) return "bad tracker text length";
  return nullptr;
}

uint32_t FolderRecord::packed_size() const {
  if (invalid_reason()) return 0;
  const uint32_t l1 = root_length(), l2 = download_length(), l3 = temp_length(), l4 = tracker_length();
  // Rounds down to a multiple of 8: L1 = 4, L4 = 5 and the others 0 give 133, then 128. A valid
  // record gives at least 128, so 0 can only mean invalid.
  return ((l2 + l3 + l1 + 60) * 2 + l4) & ~7u;
}

}  // namespace swarmelsrv
