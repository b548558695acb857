// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) as every image checksum of the file
// store uses it.
//
// Contract:
//  - crc32c(crc, data, len) continues a CRC register over len bytes and returns the register.
//    Callers start with kCrc32cStart and use the register as it comes back: there is no final
//    complement. "123456789" from kCrc32cStart gives 0x1CF96D7C.
//  - Chunked use gives the same register as one call over the whole buffer.
//  - The processor's CRC-32C instruction is used when the CPU has it (probed once, on the first
//    call); otherwise a 256-entry table. Both give the same register.
//
// Thread-safety: no shared mutable state beyond the one-time probe; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kCrc32cStart = 0xFFFFFFFFu;

uint32_t crc32c(uint32_t crc, const void* data, size_t len);

// Test hooks: the two paths on their own, and a switch that makes crc32c() use the table path.
uint32_t crc32c_table(uint32_t crc, const void* data, size_t len);
uint32_t crc32c_hardware(uint32_t crc, const void* data, size_t len);  // only when available
bool crc32c_hardware_available();
void crc32c_force_table_for_testing(bool force);
