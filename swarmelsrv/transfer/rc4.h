// RC4 of the peer protocol's payload encipherment. The key schedule runs once (at engine start)
// and keeps the 256-byte state; every payload is processed from a fresh copy of that state with
// both indexes at 0, so the keystream restarts at each payload and enciphering is its own
// inverse. Our own code: the OpenSSL build of the system keeps RC4 only in its legacy provider.
//
// Thread-safety: apply() only reads the key state; one key may serve any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace swarmelsrv {

class Rc4Key {
 public:
  // A key of 1 to 256 bytes (longer keys use their first 256).
  Rc4Key(const uint8_t* key, size_t length);
  void apply(uint8_t* data, size_t length) const;

 private:
  std::array<uint8_t, 256> state_;
};

}  // namespace swarmelsrv
