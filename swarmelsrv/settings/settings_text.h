// Text routines of the service's settings files: the UTF-16 to UTF-8 encoder and the decoding
// of a settings file whose encoding is told by its byte-order mark or guessed from its bytes.
//
// Contract:
//  - utf16_to_utf8(in, count, out, out_size, in_pos): code units below 0x80 take one byte, below
//    0x800 two, all others three; every surrogate unit is encoded by itself (no pairing), so the
//    output of a paired character is six bytes. A unit whose sequence does not fit the room left
//    is not written and ends the conversion. A count whose low 31 bits are all ones
//    (kUntilTerminator) converts up to and including a zero unit. Returns the bytes written;
//    *in_pos (when given) receives the number of units consumed.
//  - decode_settings_text(raw): the file's text as UTF-8.
//      EF BB BF        -> the bytes after the mark, unchanged;
//      FF FE           -> the rest as UTF-16LE (an odd last byte is dropped);
//      a zero byte anywhere -> the whole input as UTF-16LE without a mark;
//      otherwise every byte >= 0x80 must lead a sequence of the narrow lead ranges C1..C3 (2),
//      E1..EF (3), F1..F7 (4), F9..FB (5), FD (6) with continuation bytes 80..BF; a sequence cut
//      by the end of the input ends the scan and the input is taken as UTF-8 unchanged; any
//      other lead or continuation byte means the ANSI code page, here GBK (code page 936), so
//      C4 80 or an E0 lead goes through GBK although it is valid UTF-8.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace swarmelsrv {

inline constexpr uint32_t kUntilTerminator = 0x7FFFFFFF;

size_t utf16_to_utf8(const char16_t* in, uint32_t count, char* out, size_t out_size, size_t* in_pos = nullptr);

// The whole of in, encoded as above, into a string.
std::string utf16_to_utf8(std::u16string_view in);

std::string decode_settings_text(std::string_view raw);

}  // namespace swarmelsrv
