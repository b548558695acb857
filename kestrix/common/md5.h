// MD5 (RFC 1321) of kestrix: a streaming digest and the hexadecimal form kestrix keys on.
//
// Contract:
//  - Md5 digests bytes fed in any number of update() calls; final() returns the 16 digest
//    bytes and wipes the state (the object can then be fed again from the start).
//  - Md5Hex writes the digest of `size` bytes as 32 lower-case hex digits and a NUL into `out`,
//    which must hold at least 33 characters, and returns `out`. A negative size throws
//    std::invalid_argument.
//
// Thread-safety: an Md5 object is used by one thread at a time; Md5Hex is safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(const void* data, size_t size);
  std::array<uint8_t, 16> final();

 private:
  evp_md_ctx_st* ctx_;
};

char16_t* Md5Hex(const void* data, int32_t size, char16_t* out);
