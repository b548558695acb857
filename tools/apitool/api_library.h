// The client library as apitool loads it: dlopen of the file named by --lib (default: the one
// in the build's dist/tarnelservice/ folder), entry points bound by name.
//
// Contract: load(ctx) returns the bound library, or prints why it could not be loaded (126
// the file does not load, 127 an entry point is missing) and returns null. The library stays
// loaded until the process ends.
//
// Thread-safety: call from the main thread.
#pragma once

#include "swarmelapi/swarmelapi.h"
#include "tools/cli/command_registry.h"

namespace apitool {

struct ApiLibrary {
  corvane_initialize_ex_fn initialize_ex;
  corvane_uninitialize_fn uninitialize;
  corvane_SetAccountId_fn set_account_id;
  corvane_create_interface_fn create_interface;
  corvane_release_interface_fn release_interface;
  corvane_CombineTorrentStringW_fn combine;
  corvane_CrackTorrentStringW_fn crack;
  corvane_GetTotalFoldersAndPeersOnTracker_fn tracker_totals;
  corvane_GetTotalPeersOfFolder_fn tracker_folder_peers;
};

const ApiLibrary* load(const cli::Context& ctx);
// Prints "<what>: <result>" and gives the exit status (0 for result 0, else 1).
int report(const char* what, int result);

}  // namespace apitool
