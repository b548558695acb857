// RC4 of the peer protocol's payload encipherment. The key schedule runs once (at engine start)
// and keeps the 256-byte state; every payload is processed from a fresh copy of that state with
// both indexes at 0, so the keystream restarts at each payload and enciphering is its own
// inverse. Our own code: the OpenSSL build of the system keeps RC4 only in its legacy provider.
//
// Since every payload meets the same keystream, the key computes its first kStreamBytes (the
// largest enciphered payload, a packed 512 KiB range, fits) once at construction and apply()
// XORs them in 16-byte words; a longer payload continues the generator from the state saved
// after them. The bytes are those of the byte-by-byte form for every length.
//
// Thread-safety: apply() only reads the key; one key may serve any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace swarmelsrv {

class Rc4Key {
 public:
  static constexpr size_t kStreamBytes = 528384;  // 516 KiB

  // A key of 1 to 256 bytes (longer keys use their first 256).
  Rc4Key(const uint8_t* key, size_t length);
  Rc4Key(const Rc4Key&) = delete;
  Rc4Key& operator=(const Rc4Key&) = delete;

  void apply(uint8_t* data, size_t length) const;

 private:
  struct Generator {
    std::array<uint8_t, 256> s;
    uint8_t i = 0, j = 0;
    void xorInto(uint8_t* data, size_t length);
  };
  Generator after_;                   // the state once the precomputed stream is used up
  std::unique_ptr<uint8_t[]> stream_;  // kStreamBytes of keystream
};

}  // namespace swarmelsrv
