// A stand-in libswarmelapi.so for the binding tests: the ten entry points by name and nothing
// behind them. Built a second time without corvane_SetAccountId (STUB_WITHOUT_SET_ACCOUNT_ID),
// as a library of another version that lacks an export. corvane_initialize_ex remembers its
// arguments, which stub_last_initialize reports, so a test can see what a host passed through
// the bound pointer.
#include <cstdint>

#include "swarmelapi/swarmelapi.h"

namespace {
uint32_t lastAccount = 0xFFFFFFFF;
int lastNoUpload = -1;
}  // namespace

CORVANE_API int corvane_initialize(uint32_t) { return 0; }
CORVANE_API int corvane_initialize_ex(uint32_t account, int no_upload) {
  lastAccount = account;
  lastNoUpload = no_upload;
  return 0;
}
CORVANE_API int corvane_uninitialize() { return 0; }
CORVANE_API int corvane_create_interface(const char16_t*, corvane_interface** out) {
  if (out) *out = nullptr;
  return 50;
}
CORVANE_API int corvane_release_interface(corvane_interface*) { return 87; }
CORVANE_API int corvane_CombineTorrentStringW(const corvane_id*, uint64_t, const corvane_id*, char16_t* out) {
  if (out) out[0] = 0;
  return 0;
}
CORVANE_API int corvane_CrackTorrentStringW(const char16_t*, corvane_id*, uint64_t*, corvane_id*) { return 123; }
CORVANE_API int corvane_GetTotalPeersOfFolder(const char*, const char*, const corvane_id*, uint32_t*, uint32_t*) {
  return 0;
}
CORVANE_API int corvane_GetTotalFoldersAndPeersOnTracker(const char*, const char*, uint32_t*, uint32_t*) { return 0; }
#ifndef STUB_WITHOUT_SET_ACCOUNT_ID
CORVANE_API int corvane_SetAccountId(const char*) { return 0; }
#endif

extern "C" __attribute__((visibility("default"))) void stub_last_initialize(uint32_t* account, int* noUpload) {
  *account = lastAccount;
  *noUpload = lastNoUpload;
}
