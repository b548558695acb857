// BSTR: the length-prefixed text and byte blocks that cross the folder-manager interface.
//
// Layout of one allocation: [16-byte header whose last 4 bytes are the u32 byte length][data]
// [two zero bytes]. The returned pointer is the data; it is 16-byte aligned, so fixed records
// placed at its start (or at data + 8) keep their natural alignment.
//
// Contract:
//  - sysAllocStringByteLen(data, bytes): a block of `bytes` bytes, copied from data when it is
//    not null (otherwise left zero), prefix = bytes, two zero bytes after. nullptr when out of
//    memory or when bytes exceeds kMaxBstrBytes.
//  - sysAllocStringForFill(bytes, filled): the same block for a caller that fills its first
//    `filled` bytes itself at once (a receiver reading into it), so they are not zeroed first;
//    the rest is zero. nullptr also when filled exceeds bytes.
//  - sysAllocStringLen(text, chars): the same for chars UTF-16 units (prefix = 2 * chars).
//  - sysAllocString(text): a copy of a NUL-terminated UTF-16 text; nullptr for nullptr.
//  - sysFreeString(b): frees a block from these functions; nullptr is ignored.
//  - sysStringByteLen(b) / sysStringLen(b): the prefix in bytes / in UTF-16 units; 0 for nullptr.
//  - setSysStringByteLen(b, bytes): overwrites the prefix (a sender reporting the used part of a
//    larger block); bytes must not exceed what was allocated. The allocation is unchanged.
//  - sysAllocatedBytes(b): the data bytes the block was allocated with (the prefix it started with).
//  - BstrPtr: owner that frees on destruction.
//
// Thread-safety: the functions are safe from any thread; one block belongs to one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

using Bstr = char16_t*;

inline constexpr uint32_t kMaxBstrBytes = 0x7FFFFFDFu;

Bstr sysAllocStringByteLen(const void* data, uint32_t bytes);
Bstr sysAllocStringForFill(uint32_t bytes, uint32_t filled);
Bstr sysAllocStringLen(const char16_t* text, uint32_t chars);
Bstr sysAllocString(const char16_t* text);
void sysFreeString(Bstr b);
uint32_t sysStringByteLen(const char16_t* b);
uint32_t sysStringLen(const char16_t* b);
void setSysStringByteLen(Bstr b, uint32_t bytes);
uint32_t sysAllocatedBytes(const char16_t* b);

struct BstrFree {
  void operator()(char16_t* b) const { sysFreeString(b); }
};
using BstrPtr = std::unique_ptr<char16_t, BstrFree>;

// A BSTR of the UTF-16 text.
inline Bstr sysAllocString(std::u16string_view text) {
  return sysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace platform
