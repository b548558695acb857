/*
 * Answers firewall requests with error codes only: nothing here creates a profile or adds a rule.
 * The routines test the profile before the other arguments, and the useful output for an
 * administrator is the ports note.
 */
#include "kestrix/ui/app/firewall.h"

using kcore::FW_ERROR_CODE;

void FirewallProfile::Release() {
  profile = nullptr;
  com_initialised = false;
}

FW_ERROR_CODE FirewallOpenProfile(FirewallProfile& p) {
  if (p.profile) return kcore::FW_ERR_NO_PROFILE;
  return kcore::FW_ERR_INIT_FAILED;
}

// The flag is cleared before the profile test, so a caller that ignores the result still reads
// false.
FW_ERROR_CODE FirewallIsEnabled(FirewallProfile& p, bool& on) {
  on = false;
  if (!p.profile) return kcore::FW_ERR_NO_PROFILE;
  return kcore::FW_ERR_FIREWALL_IS_ENABLED;
}

FW_ERROR_CODE FirewallIsAppAuthorized(FirewallProfile& p, const char* imagePath, bool& authorised) {
  authorised = false;
  if (!p.profile) return kcore::FW_ERR_NO_PROFILE;
  if (!imagePath) return kcore::FW_ERR_INVALID_ARG;
  if (!*imagePath) return kcore::FW_ERR_SYS_ALLOC_STRING;
  return kcore::FW_ERR_AUTH_APPLICATIONS;
}

// Null pointers are refused here; the path then goes through FirewallIsAppAuthorized, whose code
// is returned.
FW_ERROR_CODE FirewallAuthorizeApp(FirewallProfile& p, const char* imagePath, const char* name) {
  if (!p.profile) return kcore::FW_ERR_NO_PROFILE;
  if (!imagePath || !name) return kcore::FW_ERR_INVALID_ARG;
  bool authorised = false;
  return FirewallIsAppAuthorized(p, imagePath, authorised);
}

std::string FirewallPortsNote() {
  // The command server listens on loopback only (its log line says so): no rule can concern it.
  return "firewall: no per-program exception exists on this system; open TCP 9927 (transfer engine, "
         "vnet.ini [NET] LOCAL_PORT) in the host firewall when one filters it";
}
