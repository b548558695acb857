// rootArgument: the folder root a caller passes to a folder-manager method, checked before the
// store sees it.
//
// Contract:
//  - rootArgument(b, out): 0 with out = the text up to its first NUL; 87 (nothing stored, out
//    empty) when the argument cannot name exactly one folder: an odd byte length (the last
//    byte would be dropped: "/tmp/o" plus one byte would become "/tmp/"), a lone surrogate
//    (stored as U+FFFD, different roots would collapse into one), or a text that is not an
//    absolute path (it would be resolved against the service's own folder). A null or empty
//    argument is 0 with an empty root: each method keeps its own answer for "no root".
//
// Thread-safety: a pure function; out views b, which must outlive it.
#pragma once

#include <cstdint>
#include <string_view>


namespace swarmelsrv {

uint32_t rootArgument(const char16_t* b, std::u16string_view& out);

}  // namespace swarmelsrv
