// File helpers of the service store and the registration store: bounded reads, atomic
// replacement, and the "key=value" line format their records use.
// Stateless; safe from any thread (concurrent writers of one file must hold the store lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Records are tiny; anything larger is not ours and is refused before it sizes an allocation.
inline constexpr size_t kMaxRecordBytes = 64 * 1024;

// Reads a whole file of at most maxBytes. Returns 0, or an errno value (EFBIG when larger).
int readSmallFile(const std::string& path, size_t maxBytes, std::string& out);

// Replaces path with data: temp file beside it, fsync, rename, fsync of the folder.
// Returns 0 or an errno value; on failure the old file is untouched and no temp file stays.
int writeFileAtomic(const std::string& path, std::string_view data, uint32_t mode = 0644);

// Creates a folder and its missing parents (mode for the ones created). Returns 0 or errno.
int makeFolders(const std::string& path, uint32_t mode = 0755);

// Maps the errno values these files produce to Win32 codes (2, 3, 5, 13, 112, ...).
uint32_t storeErrnoToWin32(int err);

using RecordFields = std::vector<std::pair<std::string, std::string>>;

// "key=value" per line; blank lines and lines starting with '#' are skipped, a line without '='
// makes the whole record invalid (false). Keys and values are taken verbatim.
bool parseRecord(std::string_view text, RecordFields& out);
std::string formatRecord(const RecordFields& fields);
// True when the text can be stored as one value (no line break, no NUL).
bool isStorableValue(std::string_view value);

// Value of the first field named key, or nullptr.
const std::string* findField(const RecordFields& fields, std::string_view key);
// Decimal u32 of the field; false when absent or not a whole number below 2^32.
bool fieldU32(const RecordFields& fields, std::string_view key, uint32_t& out);

}  // namespace platform
