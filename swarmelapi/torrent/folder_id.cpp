/*
 * Turns a folder name into its 16-byte id and back. The writer measures the start of the name in
 * UTF-8 to choose between two layouts, and the reader tells them apart by the last two bytes
 * alone.
 */
#include "swarmelapi/torrent/folder_id.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"
#include "platform/text.h"

namespace swarmelapi {

namespace {

constexpr size_t kUtf16Units = 7;
// One byte less than the id holds: byte 15 stays zero, so a UTF-8 form can never show the marker,
// whose high byte 0x57 lies there.
constexpr size_t kUtf8Bytes = 15;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

bool folder_id_is_utf16(const corvane_id& id) { return platform::loadU16(id.bytes + 14) == kFolderIdUtf16Marker; }

corvane_id folder_id_from_name(std::u16string_view name) {
  corvane_id id{};
  const std::u16string_view head = name.substr(0, std::min(name.size(), kUtf16Units));
  if (platform::utf16ToUtf8(head).size() >= kUtf8Bytes) {
    for (size_t i = 0; i < head.size() && head[i] != u'\0'; ++i) platform::storeU16(id.bytes + 2 * i, head[i]);
    platform::storeU16(id.bytes + 14, kFolderIdUtf16Marker);
    return id;
  }
  std::string utf8 = platform::utf16ToUtf8(name.substr(0, std::min(name.size(), kUtf8Bytes)));
  // For eight "é" (16 bytes) byte 15 is a continuation byte, so the cut moves to 14 and seven
  // remain.
  if (utf8.size() > kUtf8Bytes) {
    // A character that does not fit whole is left out rather than cut into invalid bytes.
    size_t cut = kUtf8Bytes;
    while (cut > 0 && is_continuation(static_cast<unsigned char>(utf8[cut]))) --cut;
    utf8.resize(cut);
  }
  std::memcpy(id.bytes, utf8.data(), utf8.size());
  return id;
}

std::u16string folder_id_name(const corvane_id& id) {
  if (folder_id_is_utf16(id)) {
    std::u16string name;
    for (size_t i = 0; i < kUtf16Units; ++i) {
      char16_t unit = platform::loadU16(id.bytes + 2 * i);
      if (unit == u'\0') break;
      name.push_back(unit);
    }
    return name;
  }
  const auto* bytes = reinterpret_cast<const char*>(id.bytes);
  return platform::utf8ToUtf16(std::string_view(bytes, strnlen(bytes, sizeof id.bytes)));
}

}  // namespace swarmelapi
