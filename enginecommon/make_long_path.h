// The folder form of a path that every file operation of the engine builds on.
//
// Contract:
//  - make_long_path(path, out) sets out to path followed by "/" (unless it already ends with
//    one) and returns 0. An empty path gives an empty out.
//  - A path of more than kLongPathMaxUnits UTF-16 units is refused with
//    kErrorFilenameExceedRange (206) and out left empty: it is never cut, since a cut path
//    would name another folder.
//  - Linux needs no long-path prefix; the length limit stays so that paths that work here also
//    fit the fixed path buffers of the image tools and peers.
//
// Thread-safety: pure; works on the caller's buffers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kLongPathMaxUnits = 503;

uint32_t make_long_path(std::u16string_view path, std::u16string& out);
