// The "key=value" line format of the service store's and the registration store's records, and
// the folder creation they share.
// Stateless; safe from any thread.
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

// Creates a folder and its missing parents (mode for the ones created). Returns 0 or errno.
int makeFolders(const std::string& path, uint32_t mode = 0755);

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
