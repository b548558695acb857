// The one failure line of every srvtool command: "srvtool: SUBJECT: error CODE: TEXT" on stderr.
// Thread-safety: writes stderr; call from the command's thread.
#pragma once

#include <cstdint>
#include <string>

namespace srvtool {

// Prints the line for the Win32/Winsock code `rc` and returns 1, the commands' exit code on failure.
int fail(const std::string& subject, uint32_t rc);

}  // namespace srvtool
