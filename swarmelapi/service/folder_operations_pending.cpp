// The folder workflows of the interface object until they are built: each answers 50 (not
// supported) and writes no output, so a host fails cleanly instead of reading junk.
#include "platform/win_error.h"
#include "swarmelapi/service/corvane_class.h"

namespace swarmelapi {
namespace {
constexpr int kNotYet = static_cast<int>(platform::kErrorNotSupported);
}  // namespace

int corvane_class::CreateFolderTorrent(const corvane_id*, const char16_t*, uint64_t, int, const char16_t*, char16_t*,
                                       fs_progress*) {
  return kNotYet;
}
int corvane_class::ImportFolder(const corvane_id*, const char16_t*, const char16_t*, char16_t*) { return kNotYet; }
int corvane_class::AddFolderFromTorrentString(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                              uint32_t, corvane_id*) {
  return kNotYet;
}
int corvane_class::CreateUpdateInformation(const corvane_id*, uint32_t, fs_progress*) { return kNotYet; }
int corvane_class::CommitFolderUpdate(const corvane_id*, char16_t*, fs_progress*) { return kNotYet; }
int corvane_class::DeleteObsoleteFiles(const corvane_id*, fs_progress*) { return kNotYet; }

}  // namespace swarmelapi
