/*
 * Every allocation ends in sysAllocStringForFill, which writes the header and both terminator
 * bytes. The other functions step back from the data pointer to reach that header. It holds two
 * lengths: the allocated size, fixed at creation, and the prefix, which may change within it.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Header: [u32 allocated bytes][8 bytes unused][u32 byte length] directly before the data.
constexpr size_t kHeader = 16;

unsigned char* base(const char16_t* b) {
  return reinterpret_cast<unsigned char*>(const_cast<char16_t*>(b)) - kHeader;
}

}  // namespace

Bstr sysAllocStringByteLen(const void* data, uint32_t bytes) {
  Bstr b = sysAllocStringForFill(bytes, bytes);
  if (b && data) std::memcpy(b, data, bytes);
  else if (b) std::memset(b, 0, bytes);
  return b;
}

Bstr sysAllocStringForFill(uint32_t bytes, uint32_t filled) {
  if (bytes > kMaxBstrBytes || filled > bytes) return nullptr;
  // aligned_alloc wants a multiple of the alignment, so the sum is rounded up to 16: for 5 bytes,
  // 16 + 5 + 2 = 23 becomes 32.
  const size_t total = (kHeader + size_t{bytes} + 2 + 15) & ~size_t{15};
  auto* p = static_cast<unsigned char*>(std::aligned_alloc(16, total));
  if (!p) return nullptr;
  std::memset(p, 0, kHeader);
  std::memcpy(p, &bytes, 4);
  std::memcpy(p + kHeader - 4, &bytes, 4);
  unsigned char* d = p + kHeader;
  std::memset(d + filled, 0, bytes - filled);
  d[bytes] = 0;
  d[size_t{bytes} + 1] = 0;
  return reinterpret_cast<Bstr>(d);
}

Bstr sysAllocStringLen(const char16_t* text, uint32_t chars) {
  // Checked before doubling, which could otherwise wrap in 32 bits.
  if (chars > kMaxBstrBytes / 2) return nullptr;
  return sysAllocStringByteLen(text, chars * 2);
}

Bstr sysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  size_t n = 0;
  while (text[n]) ++n;
  if (n > kMaxBstrBytes / 2) return nullptr;
  return sysAllocStringLen(text, static_cast<uint32_t>(n));
}

void sysFreeString(Bstr b) {
  if (b) std::free(base(b));
}

uint32_t sysStringByteLen(const char16_t* b) {
  if (!b) return 0;
  uint32_t n;
  std::memcpy(&n, base(b) + kHeader - 4, 4);
  return n;
}

// An odd byte length rounds down: 5 bytes count as 2 units.
uint32_t sysStringLen(const char16_t* b) { return sysStringByteLen(b) / 2; }

void setSysStringByteLen(Bstr b, uint32_t bytes) {
  // Compared with the allocated size, not the current prefix, so a shortened block can grow back.
  // A larger value is ignored silently.
  if (b && bytes <= sysAllocatedBytes(b)) std::memcpy(base(b) + kHeader - 4, &bytes, 4);
}

uint32_t sysAllocatedBytes(const char16_t* b) {
  if (!b) return 0;
  uint32_t n;
  std::memcpy(&n, base(b), 4);
  return n;
}

}  // namespace platform
