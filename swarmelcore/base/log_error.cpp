/*
 * Formats one error line; a string_view need not end in a zero, so %.*s gets each length.
 */
#include "swarmelcore/base/log_error.h"

#include <string>

#include "enginecommon/log_writer.h"

namespace swarmel {

void log_error(uint32_t code, std::string_view what, std::string_view path) {
  log_printf(0, "err(%u): %.*s(%.*s).\r\n", code, static_cast<int>(what.size()), what.data(),
             static_cast<int>(path.size()), path.data());
}

}  // namespace swarmel
