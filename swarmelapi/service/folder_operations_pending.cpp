// The folder operations of the interface object until they are built: each answers 50 (not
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
int corvane_class::BeginFolderDownload(const corvane_id*, uint64_t, uint64_t, uint32_t) { return kNotYet; }
int corvane_class::CommitFolderUpdate(const corvane_id*, char16_t*, fs_progress*) { return kNotYet; }
int corvane_class::DeleteObsoleteFiles(const corvane_id*, fs_progress*) { return kNotYet; }
int corvane_class::RemoveFolder(const corvane_id*) { return kNotYet; }
int corvane_class::StopFolder(const corvane_id*) { return kNotYet; }
int corvane_class::RestartFolder(const corvane_id*) { return kNotYet; }
int corvane_class::GetDownloadProgress(corvane_download_progress*) { return kNotYet; }
int corvane_class::GetFolderStatus(const corvane_id*, uint32_t*) { return kNotYet; }
int corvane_class::GetTransferStatistics(corvane_transfer_statistics*) { return kNotYet; }
int corvane_class::SetConnectionLimit(uint32_t, uint32_t, uint32_t, uint32_t) { return kNotYet; }
int corvane_class::GetFolderInfo(const corvane_id*, CFolderInfo** out) {
  if (out) *out = nullptr;
  return kNotYet;
}
int corvane_class::RefreshFolderInfo(CFolderInfo*, uint32_t) { return kNotYet; }
int corvane_class::EnumFolders(uint32_t, corvane_bstr* list_out, corvane_folder_callback, uint64_t) {
  if (list_out) *list_out = nullptr;
  return kNotYet;
}
int corvane_class::FreeFolderList(corvane_bstr) { return kNotYet; }
int corvane_class::GetLastChange(uint32_t*) { return kNotYet; }
int corvane_class::TestPortMapping(int, void*, const char16_t*) { return kNotYet; }
int corvane_class::SetTempDirectory(const char16_t*) { return kNotYet; }

}  // namespace swarmelapi
