// The firewall routines start-up uses to let the program and the transfer service through.
//
// Linux has no per-program "authorised application" rule (netfilter matches ports, users and
// cgroups, never a program file), so the backend here cannot hold a profile: opening answers
// FW_ERR_INIT_FAILED and every other routine FW_ERR_NO_PROFILE, after checking its arguments
// the same way. Start-up ignores every result, so nothing else changes; FirewallPortsNote()
// is the line start-up logs instead, naming the port an administrator may have to open (the
// command port listens on loopback only and needs none).
//
// Contract of the routines (results are FW_ERROR_CODE):
//  - FirewallOpenProfile(p): FW_ERR_NO_PROFILE when p already holds a profile, else
//    FW_ERR_INIT_FAILED (no firewall manager).
//  - FirewallIsEnabled(p, on): on = false; FW_ERR_NO_PROFILE without a profile.
//  - FirewallIsAppAuthorized(p, path, authorised): authorised = false; FW_ERR_NO_PROFILE
//    without a profile, FW_ERR_INVALID_ARG for a null path, FW_ERR_SYS_ALLOC_STRING for "".
//  - FirewallAuthorizeApp(p, path, name): FW_ERR_NO_PROFILE without a profile,
//    FW_ERR_INVALID_ARG when the path or the name is missing.
//  - FirewallProfile::Release(): drops the profile; com_initialised is cleared.
//
// Thread-safety: one FirewallProfile belongs to one thread.
#pragma once

#include <string>

namespace kcore {

enum FW_ERROR_CODE {
  FW_NOERROR = 0,
  FW_ERR_NO_PROFILE = 1,
  FW_ERR_INIT_FAILED = 2,
  FW_ERR_LOCAL_POLICY = 3,
  FW_ERR_PROFILE = 4,
  FW_ERR_FIREWALL_IS_ENABLED = 5,
  FW_ERR_INVALID_ARG = 7,
  FW_ERR_AUTH_APPLICATIONS = 8,
  FW_ERR_APP_ENABLED = 9,
  FW_ERR_CREATE_APP_INSTANCE = 10,
  FW_ERR_SYS_ALLOC_STRING = 11,
  FW_ERR_PUT_PROCESS_IMAGE_NAME = 12,
  FW_ERR_PUT_REGISTER_NAME = 13,
  FW_ERR_ADD_TO_COLLECTION = 14,
};

}  // namespace kcore

struct FirewallProfile {
  // Nothing can be held on this system; the member keeps the routines' shape.
  void* profile = nullptr;
  bool com_initialised = false;
  void Release();
};

kcore::FW_ERROR_CODE FirewallOpenProfile(FirewallProfile& p);
kcore::FW_ERROR_CODE FirewallIsEnabled(FirewallProfile& p, bool& on);
kcore::FW_ERROR_CODE FirewallIsAppAuthorized(FirewallProfile& p, const char* imagePath, bool& authorised);
kcore::FW_ERROR_CODE FirewallAuthorizeApp(FirewallProfile& p, const char* imagePath, const char* name);

std::string FirewallPortsNote();
