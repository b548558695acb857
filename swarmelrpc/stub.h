// FolderManagerStub: IFolderManager over a channel (the client's side of one interface object;
// every interface object has a connection of its own).
//
// Each call is one Call message and one Reply. A transport failure or a malformed reply gives a
// negative HRESULT (kRpcEDisconnected, kRpcXBadStubData) and leaves [out] BSTRs null and other
// outputs untouched; after it the stub stays broken (the caller activates a new object). A GUID
// pointer that must not be null gives kRpcXNullRefPointer without a call. Fixed records must come
// back with their exact sizes; a folder information block is allocated with its full 2008 bytes,
// its length prefix saying what the service filled.
//
// Thread-safety: calls from several threads are carried one at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "swarmelrpc/channel.h"
#include "swarmelrpc/folder_manager.h"

namespace swarmelrpc {

namespace wire {
class Call;
class Reply;
}  // namespace wire

class FolderManagerStub final : public IFolderManager {
 public:
  explicit FolderManagerStub(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}

  HRESULT SetConnectionLimit(uint32_t maxReceiveConnections, uint32_t maxSendConnections, uint32_t maxReceiveRate,
                             uint32_t maxSendRate) override;
  HRESULT GetConnectionInformation(ConnectionInformation* info) override;
  HRESULT GetLastChange(uint32_t* change) override;
  HRESULT GetFolderList(uint64_t ownerId, uint32_t getAll, Bstr* folderList, uint32_t* folderCount) override;
  HRESULT GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) override;
  HRESULT GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) override;
  HRESULT GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) override;
  HRESULT GetDownloadProgressByContentId(DownloadProgress* progress) override;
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
  HRESULT corvane_datatypes(FolderStatus** folderStatus, FolderInformation** folderInfo) override;

 private:
  // Sends call, fills reply and, when given, the reply's block (a block the caller did not ask
  // for is dropped); a negative result when the transport or the reply failed.
  HRESULT invoke(const wire::Call& call, wire::Reply& reply, ReplyBlock* block);
  HRESULT guidCall(Slot slot, const Guid* id);
  HRESULT infoCall(wire::Call& call, Bstr* folderInfo);

  std::mutex mutex_;
  std::unique_ptr<Channel> channel_;
  bool broken_ = false;
};

}  // namespace swarmelrpc
