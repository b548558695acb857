// One interface object for one apitool command: the library loaded, the optional initialisation
// (--init ACCOUNT, as a host runs corvane_initialize_ex first) and the calling thread's object,
// and its release.
//
// Contract:
//  - open(ctx, args, usage, api, status, always_init) takes the options in args (--init ACCOUNT
//    only; anything else prints the usage), loads the library, initialises when --init was given
//    or always_init is set (account 0 then), creates the object and prints the create's result
//    and time. The object, or null with the exit status in status (2 usage, 1 failure).
//  - close(api, object, status) releases the object, prints the result; the exit status.
//  - printTransferStatistics(s) prints the transfer statistics one "Name: value" line a field.
//
// Thread-safety: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "tools/apitool/api_library.h"

namespace apitool {

int usage(const char* line);
corvane_interface* open(cli::Context& ctx, const std::vector<std::string>& args, const char* line,
                        const ApiLibrary*& api, int& status, bool always_init = false);
int close(const ApiLibrary* api, corvane_interface* object, int status);
void printTransferStatistics(const corvane_transfer_statistics& s);

}  // namespace apitool
