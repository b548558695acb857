// libFuzzer target: bytes as UTF-16LE units of a torrent string (ending at the input's end, in
// a block of exactly that size so that a read past the NUL is seen). What cracks is combined
// again into a buffer of exactly 103 units, and that text must crack to the same time stamp
// and ContentId (the FolderId may differ: escapes can spell capitals and NULs).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "swarmelapi/torrent/torrent_string.h"

using namespace swarmelapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text(size / 2 + 1);
  for (size_t i = 0; i < size / 2; ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  text.back() = u'\0';
  corvane_id folder{}, content{};
  uint64_t time = 0;
  if (crack_torrent_string(text.data(), folder, time, content) != 0) return 0;

  std::vector<char16_t> out(kTorrentStringUnits);
  const int length = combine_torrent_string(folder, time, content, out.data());
  if (length < 0 || static_cast<size_t>(length) >= kTorrentStringUnits || out[length] != u'\0') __builtin_trap();
  corvane_id folder2{}, content2{};
  uint64_t time2 = 0;
  if (crack_torrent_string(out.data(), folder2, time2, content2) != 0) __builtin_trap();
  if (time2 != time || std::memcmp(content.bytes, content2.bytes, sizeof content.bytes) != 0) __builtin_trap();
  return 0;
}
