// The service's folder manager: what each call of a client meets first. Every method except
// SetConnectionLimit and corvane_datatypes answers 21 unless the engine state reads 4.
// GetLastChange reads the folder store's change counter; corvane_datatypes stops the engine and
// returns what the stop returns (3 when it stopped it, else the state found). The other bodies
// answer 50 (not supported) until the folder operations are built.
//
// Thread-safety: calls arrive from every connection's thread at once; the object keeps no state
// of its own.
#pragma once

#include "swarmelrpc/folder_manager.h"
#include "swarmelsrv/service/engine_control.h"

namespace swarmelsrv {

using swarmelrpc::Bstr;
using swarmelrpc::Guid;
using swarmelrpc::HRESULT;

class FolderManagerService final : public swarmelrpc::IFolderManager {
 public:
  explicit FolderManagerService(EngineControl& control) : control_(control) {}

  HRESULT SetConnectionLimit(uint32_t, uint32_t, uint32_t, uint32_t) override;
  HRESULT GetConnectionInformation(swarmelrpc::ConnectionInformation* info) override;
  HRESULT GetLastChange(uint32_t* change) override;
  HRESULT GetFolderList(uint64_t ownerId, uint32_t getAll, Bstr* folderList, uint32_t* folderCount) override;
  HRESULT GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) override;
  HRESULT GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) override;
  HRESULT GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) override;
  HRESULT GetDownloadProgressByContentId(swarmelrpc::DownloadProgress* progress) override;
  HRESULT GetFolderStatusByFolderId(const Guid* folderId, uint32_t* status) override;
  HRESULT AddFolder(uint64_t ownerId, const Guid* folderId, const Guid* contentId, uint64_t totalBytes,
                    uint32_t timeStamp, Bstr trackerList, Bstr folderPath, Bstr downloadPath,
                    uint32_t downloadPriority) override;
  HRESULT BeginFolderDownload(const Guid* folderId, uint64_t totalBytes, uint64_t bytesToUpdate,
                              uint32_t comparingMode) override;
  HRESULT EndFolderDownload(const Guid* folderId) override;
  HRESULT StopFolder(const Guid* folderId) override;
  HRESULT RestartFolder(const Guid* folderId) override;
  HRESULT RemoveFolder(const Guid* folderId, Bstr path, const Guid* contentId) override;
  HRESULT TestPortMapping(int32_t portNumber, Bstr* message, Bstr server) override;
  HRESULT corvane_datatypes(swarmelrpc::FolderStatus** folderStatus,
                            swarmelrpc::FolderInformation** folderInfo) override;

 private:
  // 0 while the engine runs, else 21.
  HRESULT engineGate() const;

  EngineControl& control_;
};

}  // namespace swarmelsrv
