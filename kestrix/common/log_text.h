// LogSafeText: text that came from outside (a server's reply body, for example) made fit for one
// log line.
//
// Contract: control characters (0x00-0x1F and 0x7F) become "\r", "\n", "\t" or "\xNN", so a
// reply that holds line breaks can never fake lines of its own in the log; every other byte
// stays as it is (UTF-8 text reads unchanged). A text longer than maxBytes is cut there (never
// inside a UTF-8 sequence) and marked with "...(<n> bytes)", n being its whole length.
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr size_t kMaxLoggedReplyBytes = 1024;

std::string LogSafeText(std::string_view text, size_t maxBytes = kMaxLoggedReplyBytes);

}  // namespace kestrix
