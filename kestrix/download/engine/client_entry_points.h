// The ten process-wide entry points of the client library (libswarmelapi.so), null until bound
// (library_binding.h) or set by a test, and the null-safe calls kestrix makes through them.
//
// Contract:
//  - Each entry point is stored on its own: a binding that stops at a missing name leaves the
//    later ones as they were.
//  - The Engine* calls forward to the bound entry point and return its result; an entry point
//    that is null gives 1805 (the library is not initialised) without touching the outputs.
//    After ClearClientEntryPoints (the download manager's shutdown) a thread that is still
//    running, an abandoned task thread say, gets 1805 instead of calling into a library that
//    kestrix has let go of.
//  - The libraries are never unloaded, so an address once read stays callable.
//
// Thread-safety: every function may be called from any thread; each entry point is one atomic.
// The setters run at start-up (binding), at shutdown, or in tests before threads start.
#pragma once

#include <cstdint>

#include "swarmelapi/swarmelapi.h"

namespace kcore {

inline constexpr int kEngineNotBound = 1805;

// In ordinal order of the library's exports.
enum class ClientEntry : int {
  Initialize,
  InitializeEx,
  Uninitialize,
  CreateInterface,
  ReleaseInterface,
  CombineTorrentStringW,
  CrackTorrentStringW,
  GetTotalPeersOfFolder,
  GetTotalFoldersAndPeersOnTracker,
  SetAccountId,
  Count,
};
inline constexpr int kClientEntryCount = int(ClientEntry::Count);

// The export name of an entry point ("corvane_initialize", ...).
const char* ClientEntryName(ClientEntry entry);

struct ClientEntryPoints {
  corvane_initialize_fn initialize = nullptr;
  corvane_initialize_ex_fn initialize_ex = nullptr;
  corvane_uninitialize_fn uninitialize = nullptr;
  corvane_create_interface_fn create_interface = nullptr;
  corvane_release_interface_fn release_interface = nullptr;
  corvane_CombineTorrentStringW_fn CombineTorrentStringW = nullptr;
  corvane_CrackTorrentStringW_fn CrackTorrentStringW = nullptr;
  corvane_GetTotalPeersOfFolder_fn GetTotalPeersOfFolder = nullptr;
  corvane_GetTotalFoldersAndPeersOnTracker_fn GetTotalFoldersAndPeersOnTracker = nullptr;
  corvane_SetAccountId_fn SetAccountId = nullptr;
};

// A snapshot of all ten.
ClientEntryPoints CurrentClientEntryPoints();
// Sets all ten (tests install the scripted engine this way).
void SetClientEntryPoints(const ClientEntryPoints& points);
// Sets all ten to null.
void ClearClientEntryPoints();
bool ClientEntryBound(ClientEntry entry);
// One entry point by its address as the loader found it (the binding).
void SetClientEntryAddress(ClientEntry entry, void* address);

int EngineInitialize(uint32_t account);
int EngineInitializeEx(uint32_t account, int noUpload);
int EngineUninitialize();
int EngineCreateInterface(const char16_t* clientName, corvane_interface** out);
int EngineReleaseInterface(corvane_interface* object);
int EngineCombineTorrentString(const corvane_id* folderId, uint64_t timeStamp, const corvane_id* contentId,
                               char16_t* out);
int EngineCrackTorrentString(const char16_t* text, corvane_id* folderId, uint64_t* timeStamp,
                             corvane_id* contentId);
int EngineGetTotalPeersOfFolder(const char* host, const char* service, const corvane_id* folderId, uint32_t* first,
                                uint32_t* second);
int EngineGetTotalFoldersAndPeersOnTracker(const char* host, const char* service, uint32_t* folders,
                                           uint32_t* peers);
int EngineSetAccountId(const char* accountText);

}  // namespace kcore
