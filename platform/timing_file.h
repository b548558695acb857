// The timing file of end-to-end scripts: an INI file named by $KX_TIMING_FILE with one section
// per component ([swarmelsrv], [swarmelapi], [download], [servers], [ui]) whose keys shorten
// the time-outs of that component's timing record. Tests inside one process set the record
// directly; scripts that start programs use this file.
//
// Contract:
//  - timingValue(section, key, def) returns def when $KX_TIMING_FILE is unset or empty, or
//    when the file lacks the key or its value is empty; otherwise the value read with the
//    profile rules (platform/ini.h getProfileInt: decimal or 0x hex prefix, names without
//    ASCII case).
//  - Components read it once, when they start; later changes of the file are not seen.
//
// Thread-safety: reads the environment and the file; safe from any thread as long as nobody
// calls setenv at the same time.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr const char* kTimingFileEnv = "KX_TIMING_FILE";

uint32_t timingValue(std::string_view section, std::string_view key, uint32_t def);

}  // namespace platform
