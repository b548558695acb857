// Slot bytes typed from the file format's table, independent of FolderRecord, so that a fault
// in the record's accessors cannot hide itself in the fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace swarmelsrv_test {

struct SlotSpec {
  uint64_t offset = 0;            // field at 0
  uint64_t mark = 2048;           // field at 8; 0 writes "DELETED\0"
  uint8_t id_byte = 1;            // FolderId and ContentId filled with it (0: all zero)
  uint64_t total = 100, to_update = 40;
  uint8_t status = 3, last_status = 2, priority = 200, comparing = 1;
  uint64_t owner = 0x004D4152564F4C44ull;  // "DLOVRAM\0"
  std::u16string root = u"/srv/games/d/g1";
  std::u16string download = u"";
  std::u16string temp = u"";
  std::string tracker = "t1";
};

inline void put_le(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_utf16(std::string& s, size_t at, const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) put_le(s, at + 2 * i, text[i], 2);
}

inline std::string make_slot(const SlotSpec& spec) {
  std::string s(2048, '\0');
  put_le(s, 0, spec.offset, 8);
  if (spec.mark == 0) {
    std::memcpy(&s[8], "DELETED", 8);
  } else {
    put_le(s, 8, spec.mark, 8);
  }
  std::memset(&s[16], spec.id_byte, 16);
  std::memset(&s[32], spec.id_byte, 16);
  put_le(s, 48, spec.total, 8);
  put_le(s, 56, spec.to_update, 8);
  s[64] = static_cast<char>(spec.status);
  s[65] = static_cast<char>(spec.last_status);
  s[66] = static_cast<char>(spec.priority);
  s[67] = static_cast<char>(spec.comparing);
  put_le(s, 112, spec.owner, 8);
  put_le(s, 120, spec.download.size(), 2);  // L2
  put_le(s, 122, spec.temp.size(), 2);      // L3
  put_le(s, 124, spec.tracker.size(), 2);   // L4
  put_le(s, 126, spec.root.size(), 2);      // L1
  put_utf16(s, 128, spec.root);
  put_utf16(s, 648, spec.download);
  put_utf16(s, 1168, spec.temp);
  std::memcpy(&s[1688], spec.tracker.data(), spec.tracker.size());
  return s;
}

}  // namespace swarmelsrv_test
