#include "swarmelsrv/transfer/rc4.h"

#include <utility>

namespace swarmelsrv {

Rc4Key::Rc4Key(const uint8_t* key, size_t length) {
  for (int i = 0; i < 256; ++i) state_[i] = static_cast<uint8_t>(i);
  if (length == 0) return;
  if (length > 256) length = 256;
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + state_[i] + key[i % length]);
    std::swap(state_[i], state_[j]);
  }
}

void Rc4Key::apply(uint8_t* data, size_t length) const {
  // Word-sized state: byte loads and stores of the table stall on each other.
  uint32_t s[256];
  for (int k = 0; k < 256; ++k) s[k] = state_[k];
  uint8_t i = 0, j = 0;
  for (size_t n = 0; n < length; ++n) {
    ++i;
    const uint32_t x = s[i];
    j = static_cast<uint8_t>(j + x);
    const uint32_t y = s[j];
    s[i] = y;
    s[j] = x;
    data[n] ^= static_cast<uint8_t>(s[static_cast<uint8_t>(x + y)]);
  }
}

}  // namespace swarmelsrv
