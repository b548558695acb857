#include "swarmelsrv/service/folder_manager_service.h"

#include "platform/win_error.h"

namespace swarmelsrv {
namespace {

constexpr HRESULT kNotReady = platform::kErrorNotReady;
constexpr HRESULT kNotBuilt = platform::kErrorNotSupported;

}  // namespace

HRESULT FolderManagerService::engineGate() const {
  return control_.state().read() == kEngineRunning ? 0 : kNotReady;
}

HRESULT FolderManagerService::SetConnectionLimit(uint32_t, uint32_t, uint32_t, uint32_t) { return kNotBuilt; }

HRESULT FolderManagerService::GetConnectionInformation(swarmelrpc::ConnectionInformation*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::GetLastChange(uint32_t* change) {
  if (HRESULT hr = engineGate()) return hr;
  *change = control_.engine().lastChange();
  return 0;
}

HRESULT FolderManagerService::GetFolderList(uint64_t, uint32_t, Bstr*, uint32_t*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::GetFolderInfoByPath(Bstr, Bstr*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::GetFolderInfoByFolderId(const Guid*, Bstr*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::GetFolderInfoByContentId(const Guid*, Bstr*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::GetDownloadProgressByContentId(swarmelrpc::DownloadProgress*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::GetFolderStatusByFolderId(const Guid*, uint32_t*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::AddFolder(uint64_t, const Guid*, const Guid*, uint64_t, uint32_t, Bstr, Bstr, Bstr,
                                        uint32_t) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::BeginFolderDownload(const Guid*, uint64_t, uint64_t, uint32_t) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::EndFolderDownload(const Guid*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::StopFolder(const Guid*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::RestartFolder(const Guid*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::RemoveFolder(const Guid*, Bstr, const Guid*) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::TestPortMapping(int32_t, Bstr*, Bstr) {
  if (HRESULT hr = engineGate()) return hr;
  return kNotBuilt;
}

HRESULT FolderManagerService::corvane_datatypes(swarmelrpc::FolderStatus**, swarmelrpc::FolderInformation**) {
  return static_cast<HRESULT>(control_.stopEngine());
}

}  // namespace swarmelsrv
