// Where the running program and its files are.
//
// Contract:
//  - programPath(): absolute path of the running executable (/proc/self/exe), "" if unreadable.
//  - programDir(): its folder, without a trailing '/'.
//  - programName(): its file name (no extension is ever added or removed).
//  - dataDir(): the folder "beside the program" where settings, database and logs live:
//    $KX_DATA_DIR when set and not empty (read on every call, so tests can point it at a
//    temporary folder), else programDir(). No trailing '/' (unless it is "/").
//  - libraryDir(addr): folder of the loaded object (shared library or program) that contains
//    addr, resolved through dladdr and realpath; "" when addr lies in no loaded object.
//  - joinPath(a, b): a + "/" + b with exactly one '/' between them; b absolute -> b; a empty -> b.
//  - xdgBaseDir(variable, underHome): an XDG base folder of this user: $variable when set and
//    absolute, else "$HOME/" + underHome when HOME is absolute, else "" (XDG_CONFIG_HOME with
//    ".config", XDG_STATE_HOME with ".local/state").
//  - runtimeDir(out): the short folder for sockets, lock files and shared objects:
//    $XDG_RUNTIME_DIR when set and not empty, else "/run/kestrix" for root, else
//    "/tmp/kestrix-<uid>"; made ready by ensureOwnerOnlyDir. Returns 0 or a Win32 code.
//  - ensureOwnerOnlyDir(path): creates path (mode 0700) when missing; then it must be a real
//    folder (not a symlink) owned by this user, and loses any group/other rights. A folder
//    owned by someone else, or anything that is not a folder, is refused with 5 (another user
//    could otherwise plant sockets or read them in a shared /tmp).
//
// Thread-safety: safe from any thread; dataDir() reads the environment, so do not call setenv
// concurrently (tests set KX_DATA_DIR before starting threads).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

std::string programPath();
std::string programDir();
std::string programName();
std::string dataDir();
std::string libraryDir(const void* addressInLibrary);
std::string joinPath(std::string_view a, std::string_view b);
std::string xdgBaseDir(const char* variable, std::string_view underHome);
uint32_t runtimeDir(std::string& out);
uint32_t ensureOwnerOnlyDir(const std::string& path);

} // namespace platform
