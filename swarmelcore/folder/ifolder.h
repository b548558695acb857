// IFolder: one caller's view of an open folder (see open_folder_exports.h), and the records it
// exchanges with the transfer service: folder_range, folder_summary, wanted_range.
//
// The virtual operations are declared in their slot order (the service binds the slots); every
// one returns a u32 result. Ranges name sectors of the folder's image, both ends inclusive.
//
// Contract, slot by slot:
//  0 get_summary(out): totals, counts and the room get_wanted_ranges may need; always 0.
//  1 get_present_bitmap(out, length_out): bit j (least significant first) of byte j / 8 set for
//    each sector 0..last_data_sector that is present for the transfer. A writable open writes
//    ceil(n / 8) + 1 bytes; a read-only open (complete by definition) writes whole u64 words of
//    ones, 8 x (n / 64 + 1) bytes. out must hold the larger of the two; always 0.
//  2 get_wanted_ranges(shuffle_runs, out, count): in *count the capacity of out, out the number
//    of entries filled: the missing sectors grouped into requests of at most 512 KiB (multi-sector
//    files) or about 480 KiB (small files), in random order. 0; 5 without a write-behind thread;
//    kRangeBusy (count 0) while accepted ranges wait to be written.
//  3 prepare_range(r): for r->first_sector..last_sector fills content_id, flags (kRangeCompressed
//    when any sector travels compressed), byte_length and a receive buffer. 0; 9 for a range
//    outside the data sectors or above kMaxRangeBytes; 5 on a read-only open; 14 without memory.
//  4 accept_range(r): takes a received range (r->buffer holds r->byte_length bytes, compressed
//    when flags bit 0 is set), checks that it is exactly the range's bytes, verifies every sector
//    and queues it for the write-behind thread; r->buffer becomes null (the writer owns it).
//    0; 5 without a writer; 9 bad range; 13 payload of the wrong length (a packed one that
//    announces or inflates to another length than the range's); 14 no memory; 0xFFFFFFFF - k
//    when sector k does not verify (also when a damaged stream spoilt it). On failure the
//    buffer is released.
//    The write result is posted later to r->completion_port: bytes = result (0, 9, 0xFFFFFFFF
//    or a Win32 error), key = overlapped = r->completion_key.
//  5 read_range(r): reads the range's bytes from the folder's files into a new buffer, packed
//    when flags bit 0 is set. 0; 9 bad range; 0xFFFFFFFF when the range does not fit the files;
//    14 no memory; or the Win32 error of opening or reading a file.
// Every buffer a slot hands out is returned with fs_release_folder_range.
//
// Thread-safety: one IFolder is used by one thread at a time; several IFolder objects of one
// folder may be used from different threads at once (they share the mapped image, whose present
// bits only the write-behind threads change).
#pragma once

#include <cstdint>

namespace platform {
class CompletionPort;
}

// folder_range::flags bit 0: buffer holds a packed payload {u32 raw length, u32 packed length,
// zlib stream}, byte_length = packed length + 8.
inline constexpr uint32_t kRangeCompressed = 1;
// get_wanted_ranges while writes are pending, and the "no such file" results of the range I/O.
inline constexpr uint32_t kRangeBusy = 0xFFFFFFFF;
// No range moves more bytes than this (planned ranges never do).
inline constexpr uint64_t kMaxRangeBytes = 524288;

struct folder_range {
  uint8_t content_id[16];
  uint32_t first_sector;
  uint32_t last_sector;
  uint64_t byte_length;
  void* buffer;  // a block_pool buffer, or null
  uint32_t flags;
  uint32_t size_class;
  platform::CompletionPort* completion_port;  // where the write result goes; null: nowhere
  uintptr_t completion_key;
};

struct folder_summary {
  uint64_t total_bytes;
  uint64_t present_bytes;
  uint32_t file_count;
  uint32_t sector_count;
  uint32_t range_capacity;  // 0 when nothing is missing
  uint32_t string_count;
};

struct wanted_range {
  uint32_t first_sector;
  uint32_t last_sector;
  uint32_t caller[2];  // left untouched for the caller
};
static_assert(sizeof(wanted_range) == 16, "wanted_range is shared with the service");

class IFolder {
 public:
  virtual uint32_t get_summary(folder_summary* out) = 0;                                  // 0
  virtual uint32_t get_present_bitmap(uint8_t* out, uint32_t* length_out) = 0;            // 1
  virtual uint32_t get_wanted_ranges(int shuffle_runs, wanted_range* out, uint64_t* count) = 0;  // 2
  virtual uint32_t prepare_range(folder_range* r) = 0;                                    // 3
  virtual uint32_t accept_range(folder_range* r) = 0;                                     // 4
  virtual uint32_t read_range(folder_range* r) = 0;                                       // 5

 protected:
  ~IFolder() = default;
};
