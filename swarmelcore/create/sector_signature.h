// Signatures of the sectors of a torrent image: how one sector's bytes become its 40-byte
// record when a folder is indexed, and the 16-byte histogram fingerprint that update planning
// compares.
//
// A sector record holds, by content:
//  - up to 36 bytes: the bytes themselves, period = length;
//  - one byte value: the first 36 bytes, period 16;
//  - an exact repetition of its first p <= 36 bytes (p estimated from the histogram): the first
//    36 bytes, period p;
//  - anything else: MD5 in bytes 0-15, fingerprint in 16-31, and the compressible flags.
// Each signed sector also yields a (raw, packed) byte pair: what its zlib form would weigh,
// summed over a folder for the compression ratio in the library log.
//
// Thread-safety: SectorSigner keeps a zlib stream and scratch space; use one per thread.
// sector_fingerprint is pure.
#pragma once

#include <cstdint>
#include <memory>

namespace swarmel {

struct SectorPair {
  uint64_t raw = 0;
  uint64_t packed = 0;
};

// Fingerprint of the byte histogram of data[0..len), len 1..32,768, into out[0..16).
void sector_fingerprint(const uint8_t* data, uint32_t len, uint8_t out[16]);

class SectorSigner {
 public:
  SectorSigner();
  ~SectorSigner();
  SectorSigner(const SectorSigner&) = delete;
  SectorSigner& operator=(const SectorSigner&) = delete;

  // One sector of len bytes (0..32,768) into the zeroed record `rec`.
  SectorPair sign(const uint8_t* data, uint32_t len, uint8_t* rec);

  // The last sector of a file whose last read took n bytes, 32,768 < n < 65,536: the sector is
  // buf[32,768..n). Its fingerprint and few-values test come from the 32,768-byte window that
  // ends the file, buf[n-32,768..n).
  SectorPair sign_tail(const uint8_t* buf, uint32_t n, uint8_t* rec);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace swarmel
