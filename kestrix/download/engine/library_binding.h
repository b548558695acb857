// Binding of the engine libraries at run time: kestrix links neither library; it loads them
// from the engine folder of its install tree (engine_home.h) through the loader seam
// (library_loader.h) and stores their exports into the process-wide entry points.
//
// Contract:
//  - BindClientLibrary(): loads "tarnelservice/libswarmelcore.so", then
//    "tarnelservice/libswarmelapi.so" (the client library needs the file store, which is then
//    already in the process), and looks up the ten corvane_ names in this order: initialize,
//    initialize_ex, uninitialize, create_interface, release_interface, CombineTorrentStringW,
//    CrackTorrentStringW, GetTotalFoldersAndPeersOnTracker, GetTotalPeersOfFolder, SetAccountId.
//    Each address is stored as soon as it is found. Returns 0; 126 when a load fails (nothing is
//    looked up then); 127 at the first missing name (the entry points after it stay as they
//    were). The loader's text of every failure is logged at error.
//  - BindFileStoreLibrary(): loads "tarnelservice/libswarmelcore.so", or when that fails
//    "libswarmelcore.so" in the install tree itself; 126 when both fail. Then the seven fs_
//    names in the order of FileStoreEntry, 127 at the first missing one; else 0.
//  - Loaded libraries are never unloaded.
//
// Thread-safety: each binding runs on one thread at a time (start-up, the batch-add dialog);
// readers of the entry points may run meanwhile.
#pragma once

#include <cstdint>

namespace kcore {

inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;

inline constexpr const char* kClientLibraryFile = "libswarmelapi.so";
inline constexpr const char* kFileStoreLibraryFile = "libswarmelcore.so";

uint32_t BindClientLibrary();
uint32_t BindFileStoreLibrary();

}  // namespace kcore
