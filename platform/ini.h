// Profile (INI) files read and written with the rules of the Windows profile functions.
//
// Reading (the file is read anew on every call; a missing or unreadable file, or one larger
// than kMaxProfileFileBytes, reads as empty):
//  - Section and key names compare case-insensitively (ASCII letters only; other characters
//    must match exactly). Blanks around names and values are trimmed, also inside "[ name ]".
//  - The first matching section is the only one searched; in it the first matching key wins.
//  - Lines whose first non-blank character is ';' are comments; lines of a section without
//    '=' hold no key. Lines before the first section belong to no section.
//  - A value enclosed in one pair of equal quotes ('"' or '\'') loses that pair.
//  - A UTF-8 byte-order mark at the start is skipped; "\r\n" and "\n" both end a line.
//  - getProfileString returns the default, less its trailing blanks, when the key is
//    missing. bufferChars > 0 cuts the result to bufferChars - 1 UTF-16 units, like a buffer
//    of that many characters with its terminating NUL (a cut surrogate pair is dropped whole).
//  - getProfileInt: the default when the key is missing or its value is empty; otherwise the
//    value's integer prefix: leading blanks, an optional '+' or '-', then "0x" (hex), "0o"
//    (octal), "0b" (binary) or decimal digits up to the first character that is not a digit
//    of that base ("42abc" -> 42, "abc" -> 0). Arithmetic wraps modulo 2^32, and a '-'
//    negates the result ("-1" -> 4294967295).
//  - getProfileSection returns the key/value pairs of the first matching section in file
//    order, values trimmed and unquoted as above (duplicates included).
//
// Writing (writeProfileString, deleteProfileKey) returns 0 or a Win32 code:
//  - The first matching key of the first matching section gets "<key as spelled>=<value>";
//    a missing key is added after the last entry of the section, a missing section is
//    appended at the end with the key; a missing file is created. Every other byte of the
//    file stays as it is (BOM, comments, line ends, the spelling of other lines).
//  - New lines use the file's line end ("\r\n" when the file has none yet).
//  - Names or values that would change the file's structure are refused with 87
//    (kErrorInvalidParameter): a line break anywhere, an empty key, '=' in a key, ']' in a
//    section, or a key starting with '[' or ';'.
//  - The file is replaced atomically (see whole_file.h), so a crash leaves the old file whole.
//    A file larger than kMaxProfileFileBytes is not rewritten (223, kErrorFileTooLarge).
//  - Files in UTF-16 are not supported: profile files of this system are UTF-8.
//
// Thread-safety: reads are safe from any thread. Writes are serialised by one process-wide
// mutex, so concurrent writers in one process lose no update. Writers in other processes are
// not coordinated: the last rename wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

inline constexpr uint64_t kMaxProfileFileBytes = 16u << 20;

std::string getProfileString(std::string_view section, std::string_view key, std::string_view def,
                             const std::string& file, std::size_t bufferChars = 0);
uint32_t getProfileInt(std::string_view section, std::string_view key, int def, const std::string& file);
std::vector<std::pair<std::string, std::string>> getProfileSection(std::string_view section,
                                                                   const std::string& file);

uint32_t writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                            const std::string& file);
uint32_t deleteProfileKey(std::string_view section, std::string_view key, const std::string& file);

// The integer rule of getProfileInt applied to a text (exposed for callers that read a value
// from elsewhere but must parse it the same way).
uint32_t parseProfileInt(std::string_view text);

} // namespace platform
