/*
 * Writes the decimal digits over a zeroed id, so game 730 gives "730" followed by thirteen NULs.
 */
#include "kestrix/download/engine/engine_folder_id.h"

#include <charconv>

namespace kcore {

corvane_id GameFolderId(uint32_t gameId) {
  corvane_id id{};
  char* first = reinterpret_cast<char*>(id.bytes);
  std::to_chars(first, first + sizeof(id.bytes), gameId);  // at most 10 digits
  return id;
}

}  // namespace kcore
