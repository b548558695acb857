// Reads the files of a new torrent image and fills its sector records, reporting progress and
// honouring cancel on the caller's thread.
//
// Files are handled in image order. Each file is read in requests: one request for a file below
// 65,536 bytes, else 32,768-byte requests whose last one takes the whole remainder (32,768 to
// 65,535 bytes; two sectors when above 32,768). After each request is issued bytes_done grows
// by its length and the progress rule runs; a non-zero callback result (or status -1 written
// by the callback) cancels: no further request is issued, those in flight complete.
//
// With threads > 1 the reads and signatures run on a private oneTBB arena of that many
// threads; every request writes only its own sector records, so the records are the same as
// with one thread. Files are opened on the caller's thread, in order, so the first file that
// cannot be opened is the one reported.
//
// Results: 0; 1223 after a cancel; the Win32 error of opening a file (110 when it is no longer
// a regular file, 1921 when a link stands in its place: links are not followed), of reading it, or 38 when it ended before its recorded size; each failure
// is logged. `totals` sums the (raw, packed) pairs of the sectors signed (also after a cancel).
//
// Thread-safety: one call per progress record; the callback runs only on the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "swarmelcore/base/fs_progress.h"
#include "swarmelcore/create/sector_signature.h"

namespace swarmel {

struct HashFile {
  std::string path;
  uint64_t size = 0;
  uint32_t first_sector = 0;
};

// `records` points at the zeroed sector records of the image. threads 0 means one per core.
uint32_t hash_sectors(const std::vector<HashFile>& files, uint8_t* records, unsigned threads,
                      fs_progress* progress, SectorPair& totals);

}  // namespace swarmel
