// fstool info FILE: header fields, CTorrent slots 0-7 and record counts of an image file in
// either form (".fpt" raw image or ".tor" container).
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "enginecommon/md5.h"
#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelcore/image/torrent_format.h"
#include "tools/cli/command_registry.h"
#include "tools/fstool/fail.h"

namespace {

using namespace swarmel;

// Tells the two forms apart by the first four bytes alone. A file shorter than that, or one that
// cannot be opened, leaves gcount() below 4 and so counts as raw.
bool is_container_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[4] = {};
  in.read(reinterpret_cast<char*>(head), 4);
  return in.gcount() == 4 && load_u32(head) == kTorrentMagic;
}

int runInfo(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: fstool info FILE\n");
    return 2;
  }
  CTorrent* torrent = nullptr;
  uint32_t rc = fs_open_torrent(args[0].c_str(), &torrent);
  if (rc != 0) return fstool::fail(args[0], rc);
  auto* t = static_cast<ctorrent*>(torrent);
  const uint8_t* img = t->image();
  uint8_t id[16];
  t->get_content_id(id);
  // The form is read from the file again by path, not from the opened image; every other value
  // here comes from the torrent object.
  std::printf("form               %s\n", is_container_file(args[0]) ? "container" : "raw");
  std::printf("slot0 content_id   %s\n", md5_hex(id).c_str());
  std::printf("slot1 resource_id  %u\n", t->get_resource_id());
  std::printf("slot2 created_time %u\n", t->get_created_time());
  std::printf("slot3 image_length %u\n", t->get_image_length());
  std::printf("slot4 total_bytes  %" PRIu64 "\n", t->get_total_bytes());
  std::printf("slot5 sector_count %u\n", t->get_sector_count());
  std::printf("slot6 string_count %u\n", t->get_string_count());
  std::printf("slot7 file_count   %u\n", t->get_file_count());
  // The trailer follows the file records and a table of 4-byte entries, one per string: with 3
  // files and 2 strings it starts 3 records plus 8 bytes after file_table(). The counts are
  // widened to 64 bits before multiplying, so a large product cannot wrap at 32 bits.
  const uint64_t trailer = t->file_table() + uint64_t{t->get_file_count()} * kFileRecordSize +
                           uint64_t{t->get_string_count()} * 4;
  std::printf("planning_bytes     %" PRIu64 "\n", load_u64(img + header::kPlanningBytes));
  std::printf("table_crc          0x%08x\n", load_u32(img + header::kTableCrc));
  std::printf("file_table_offset  %u\n", load_u32(img + header::kFileTableOffset));
  std::printf("tables_length      %u\n", load_u32(img + header::kTablesLength));
  std::printf("last_data_sector   %u\n", load_u32(img + header::kLastDataSector));
  // The trailer's first two 32-bit words, at offsets 0 and 4.
  std::printf("path_size_hint     %u\n", load_u32(img + trailer));
  std::printf("names_offset       %u\n", load_u32(img + trailer + 4));
  // Both totals add up yes/no tests over the records; a file counts as complete only when its
  // whole state word is 0.
  uint64_t present = 0, complete = 0;
  for (uint64_t i = 0; i < t->get_sector_count(); ++i) present += t->sector_record(i).is_present();
  for (uint64_t i = 0; i < t->get_file_count(); ++i) complete += t->file_record(i).state_word() == 0;
  std::printf("present_sectors    %" PRIu64 "\n", present);
  std::printf("complete_files     %" PRIu64 "\n", complete);
  // Must stay after the last use of t, which is the same object as torrent, and of img, which was
  // obtained from it.
  fs_close_torrent(torrent);
  return 0;
}

}  // namespace

KX_CLI_COMMAND("info", "info FILE                  header, slots and counts of a .fpt or .tor", runInfo);
