// Where a running kestrix keeps its doors: files in the user's owner-only runtime folder
// (platform::runtimeDir), named so that they stand out among other programs' files there.
//
// Contract: DoorPath(file, out) sets out to the runtime folder joined with file; 0 or the
// runtime folder's Win32 code, 206 when the path would not fit a socket address (107 bytes).
// kInstanceName is the single-instance name a running instance writes into its lock file.
//
// Thread-safety: safe from any thread (reads the environment).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

inline constexpr std::string_view kInstanceName = "Global\\{4F7961BA-AD65-4018-BDEA-1BA1FF77CD66}";
inline constexpr std::string_view kInstanceLockFile = "kestrix.instance.lock";
inline constexpr std::string_view kActivationSocketFile = "kestrix.ui.sock";
inline constexpr std::string_view kUpdatingSocketFile = "kestrix.updating.sock";
inline constexpr std::string_view kNoGameUpdatingEventName = "no game is updating";

uint32_t DoorPath(std::string_view file, std::string& out);

}  // namespace kestrix
