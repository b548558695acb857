// libFuzzer target: bytes as an image file (container or raw image) and as container bytes
// handed over in memory; whatever loads is driven through every accessor of the torrent object.
// Two fixed-up copies get past the checksums that random changes rarely keep: the raw image with
// its table checksum cleared (an image without checksum), and the container with its CRC-32C
// recomputed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "enginecommon/crc32c.h"
#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"

namespace {

using namespace swarmel;

constexpr uint64_t kMaxVisits = 4096;  // keeps one input fast

void exercise(TorrentImage&& image) {
  std::unique_ptr<ctorrent> t;
  if (ctorrent::create(std::move(image), t) != 0) return;
  static std::vector<uint8_t> buf(kSectorBytes);
  char16_t path[1008];
  const uint64_t files = t->get_file_count();
  for (uint64_t i = 0; i < files && i < kMaxVisits; ++i) {
    CTorrent::torrent_file* f = t->file_at(i);
    f->full_path(path);
    t->has_folder_string(f->folder());
    t->copy_inline_data(f, buf.data());
    for (uint64_t k = 0, n = f->sector_count(); k < n && k < 4; ++k) {
      uint64_t offset = 0;
      CTorrent::file_sector* s = t->sector_of_file(f, k, &offset);
      uint32_t len = s->copy_data(buf.data());
      s->verify(buf.data(), len != 0 ? len : s->length());
      s->same_content(t->sector_at(0));
    }
  }
  t->sort_files_by_path();
  for (uint64_t i = 0; i < files && i < kMaxVisits; ++i) t->find_file(t->file_at(i));
  t->sort_files_by_sector();
  std::vector<const char16_t*> strings(t->get_string_count());
  t->copy_folder_strings(strings.data());
  t->mark_complete();
  t->mark_empty();
  content_digest(t->image());
  std::vector<uint8_t> out(container_capacity(t->get_image_length()));
  fs_compress_torrent(t.get(), out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TorrentImage from_file;
  if (torrent_image_from_file_bytes(std::vector<uint8_t>(data, data + size), from_file) == 0)
    exercise(std::move(from_file));
  TorrentImage from_memory;
  if (torrent_image_from_container(data, size, from_memory) == 0) exercise(std::move(from_memory));

  if (size >= kImageHeaderSize) {
    std::vector<uint8_t> unchecked(data, data + size);
    store_u32(unchecked.data() + header::kTableCrc, 0);
    TorrentImage image;
    if (torrent_image_from_file_bytes(std::move(unchecked), image) == 0) exercise(std::move(image));
  }
  if (size >= kContainerHeaderSize && load_u32(data) == kTorrentMagic &&
      uint64_t{load_u32(data + container::kPackedSize)} + kContainerHeaderSize <= size) {
    std::vector<uint8_t> fixed(data, data + size);
    store_u32(fixed.data() + container::kCrc,
              crc32c(kCrc32cStart, fixed.data() + container::kRawSize, load_u32(data + container::kPackedSize) + 8));
    TorrentImage image;
    if (torrent_image_from_container(fixed.data(), fixed.size(), image) == 0) exercise(std::move(image));
  }
  return 0;
}
