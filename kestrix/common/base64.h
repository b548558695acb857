// Base64 (RFC 4648 alphabet, "=" padding) in lines of 76 characters separated by CRLF.
//
// Contract:
//  - Base64EncodedLength(n): a buffer size that always holds Base64Encode's output for n bytes
//    (room for a CRLF per started line and one more). Throws std::length_error for n above
//    536870911 and std::invalid_argument for a negative n.
//  - Base64Encode: writes every complete 3-byte group, a CRLF after every 19th group (a full
//    line), then the last 1 or 2 bytes as 2 or 3 characters padded with "=". No NUL is written.
//    In `*size` it takes the buffer size and returns the characters written. Returns false,
//    writing nothing, when a pointer is null or the buffer is smaller than
//    Base64EncodedLength(n).
//
// Thread-safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>

int32_t Base64EncodedLength(int32_t n);
bool Base64Encode(const uint8_t* data, int32_t n, char* out, int32_t* size);
