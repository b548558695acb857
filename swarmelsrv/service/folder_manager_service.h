// The service's folder manager: the interface's seventeen methods over the running transfer
// engine. It keeps no folder state of its own.
//
// Contract (results are Win32 codes):
//  - Every method except SetConnectionLimit and corvane_datatypes answers 21 unless the engine
//    state reads 4; with an engine that has no folders (Engine::transfer() null) they answer 50.
//  - SetConnectionLimit: no state test; the connection limits are ignored; a rate of 0x76543210
//    or more counts as 0; by the limit mode: 0 or 1: receive limit = receive rate, send limit 0;
//    2: nothing; 3: both rates, a send limit in 4097..0x3FFFFF raised to 0x400000; any other M:
//    receive limit = receive rate, send limit = M when M >= 2047, else M * 1,048,576. Always 0.
//  - GetConnectionInformation: counters, rates (connection_figures.h currentRate, now from
//    options.tickMs, or a thread's own rate) and maxima from options.figures (default: the
//    download and server threads' counters), limits from the engine values, memory
//    counters from MemoryCounters (refreshed every 64th call and on the download thread's quiet
//    ticks). 0.
//  - GetLastChange: the store's change counter. 0.
//  - GetFolderList: FolderId order; getAll 0 leaves out folders whose status byte is exactly 4
//    (a suspended completed one, 12, is listed); the owner is not looked at. The block from
//    FolderListWriter (folder_blocks.h); none selected: null and 0. 0.
//  - GetFolderInfoByPath (up to the first NUL, cut at 259), ByFolderId, ByContentId: the info
//    block and 0, or 2 with *folderInfo untouched.
//  - GetDownloadProgressByContentId: the synchronous "pg" message to the download thread; a
//    non-zero answer (or 21 from a thread that ended) is returned and the record stays; on 0
//    the 32 bytes after ContentId come from the answer.
//  - GetFolderStatusByFolderId: 2, or the bytes Status, LastStatus, Priority, ComparingMode as
//    one little-endian u32 and 0.
//  - AddFolder, BeginFolderDownload, EndFolderDownload, StopFolder, RestartFolder: the store's
//    operations (folder_store.h) and their codes; texts are taken up to their first NUL.
//  - RemoveFolder: each key given is applied in turn (folder id, then a non-empty path, then the
//    content id), each removing the folder it finds. Always 0.
//  - TestPortMapping: a 640-character block into *message, then port_mapping.h over the
//    engine's vnet.ini; its result.
//  - corvane_datatypes: stops the engine; 3 when this call stopped it, else the state found.
//
// Thread-safety: calls arrive from every connection's thread at once; the store's lock and the
// threads' post rules order them; the memory counters have a lock of their own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "swarmelrpc/folder_manager.h"
#include "swarmelsrv/engine/transfer_engine.h"
#include "swarmelsrv/service/connection_figures.h"
#include "swarmelsrv/service/engine_control.h"
#include "swarmelsrv/service/port_mapping.h"

namespace swarmelsrv {

using swarmelrpc::Bstr;
using swarmelrpc::Guid;
using swarmelrpc::HRESULT;

struct FolderManagerOptions {
  // The memory figures; null: the engine's (shared with its download thread's quiet ticks).
  MemoryCounters* memory = nullptr;
  // The transfer threads' counters; empty: the engine's download and server threads'.
  std::function<TransferFigures()> figures;
  // The millisecond tick of the rate windows; empty: the monotonic clock.
  std::function<uint64_t()> tickMs;
  // The connection library as the port-mapping test sees it; null: the process's instance.
  PortMapLink* portMapLink = nullptr;
};

class FolderManagerService final : public swarmelrpc::IFolderManager {
 public:
  explicit FolderManagerService(EngineControl& control, FolderManagerOptions options = {});
  ~FolderManagerService() override;

  HRESULT SetConnectionLimit(uint32_t maxReceiveConnections, uint32_t maxSendConnections, uint32_t maxReceiveRate,
                             uint32_t maxSendRate) override;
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
  // The engine when the state reads 4 and the engine has folders; else *hr says why not.
  TransferEngine* running(HRESULT* hr) const;
  // lookup(visit) -> 0 / 2 from one of the store's read_by_* calls.
  static HRESULT infoBlock(const std::function<uint32_t(const FolderStore::Visit&)>& lookup, Bstr* folderInfo);

  EngineControl& control_;
  FolderManagerOptions options_;
  std::unique_ptr<PortMapLink> ownLink_;
};

}  // namespace swarmelsrv
