// One log line per failed file-store step of the image code: "err(<code>): <what>(<path>).\r\n"
// at level 0 in the library log.
// Thread-safety: safe on any thread (the library log serialises its lines).
#pragma once

#include <cstdint>
#include <string_view>

namespace swarmel {

void log_error(uint32_t code, std::string_view what, std::string_view path);

}  // namespace swarmel
