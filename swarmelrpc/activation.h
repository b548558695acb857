// Activation of the folder manager (what object creation of a local-server class does):
//  1. the class record (platform RegistrationStore in options.storeRoot): missing ->
//     kRegdbEClassNotReg; unreadable -> its Win32 code as HRESULT;
//  2. connect to the endpoint of the install folder of the registered program (a server that
//     closes the connection before its hello counts as none: it is ending);
//  3. nobody listens: under the activation lock (one starter per install), when the AppID record
//     names a LocalService, that service is started through the service manager; otherwise the
//     program is spawned detached with "-Embedding" in its own folder, its output to /dev/null
//     as a service's;
//  4. the endpoint is polled every pollMs up to startTimeoutMs; the started process (or service)
//     ending before it listens, a failed start, or the time-out -> kCoEServerExecFailure.
// A server that refuses this user gives kEAccessDenied at any step.
//
// Thread-safety: safe from any thread; concurrent activations start the server once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/service_store.h"
#include "swarmelrpc/folder_manager.h"
#include "swarmelrpc/stub.h"

namespace swarmelrpc {

struct ActivationOptions {
  std::string storeRoot = platform::ServiceStore::defaultRoot();
  std::string clsid = kClsidFolderManager;
  uint32_t startTimeoutMs = 120000;
  uint32_t pollMs = 50;
};

HRESULT createFolderManager(const ActivationOptions& options, std::unique_ptr<FolderManagerStub>& out);

}  // namespace swarmelrpc
