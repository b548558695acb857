// IFolderManager: the interface of the transfer service's one class, FolderManager, in slot order
// (slots 0-2 are the object model's own). The server skeleton serves any implementation; the stub
// implements it over a connection.
//
// Results: 0 or a Win32 code from the service (21 while its engine does not run), or a negative
// HRESULT from the RPC (hresult.h). Argument rules as over the object model: BSTR arguments may be
// null (empty); GUID pointers must not be null except in RemoveFolder; [out] BSTRs are set to a
// block the caller frees with sysFreeString, or to null; [out] values and records are written on
// every non-negative result.
//
// What the service does where a client might expect otherwise:
//  - GetFolderList ignores OwnerId. getAll 0 lists every folder whose status byte is not exactly
//    4 (completed ones are left out; a suspended completed folder, 12, is listed); getAll 1
//    lists all. No folder selected: a null block and count 0.
//  - RemoveFolder applies every key given, in the order folder id, path (when not empty),
//    content id, each removing the folder it finds: up to three folders go in one call.
//  - AddFolder answers 183 when the folder id, the content id or the root (ASCII letters
//    compared without case) is already there; 87 for a root shorter than 4 characters.
//  - A folder list block is allocated with at least the bytes its records take; its length
//    prefix is the allocation size, so walk it by the count and each record's lengths
//    (records.h packedRecordBytes). A folder information block is allocated with 2008 bytes, its
//    prefix the used size.
//
// Thread-safety: implementations say their own; the stub serialises its calls.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "swarmelrpc/hresult.h"
#include "swarmelrpc/records.h"

namespace swarmelrpc {

using platform::Bstr;

// Registration names of the class.
inline constexpr const char* kClsidFolderManager = "{3B7E91C4-2D5A-4F08-9C61-E4A07B2D58F3}";
inline constexpr const char* kAppIdFolderManager = "{3B7E91C4-2D5A-4F0A-9C61-E4A07B2D58F3}";
inline constexpr const char* kLibIdCorvaneLib = "{3B7E91C4-2D5A-4F0B-9C61-E4A07B2D58F3}";

enum Slot : uint32_t {
  kSlotSetConnectionLimit = 3,
  kSlotGetConnectionInformation = 4,
  kSlotGetLastChange = 5,
  kSlotGetFolderList = 6,
  kSlotGetFolderInfoByPath = 7,
  kSlotGetFolderInfoByFolderId = 8,
  kSlotGetFolderInfoByContentId = 9,
  kSlotGetDownloadProgressByContentId = 10,
  kSlotGetFolderStatusByFolderId = 11,
  kSlotAddFolder = 12,
  kSlotBeginFolderDownload = 13,
  kSlotEndFolderDownload = 14,
  kSlotStopFolder = 15,
  kSlotRestartFolder = 16,
  kSlotRemoveFolder = 17,
  kSlotTestPortMapping = 18,
  kSlotCorvaneDatatypes = 19,
};
inline constexpr uint32_t kFirstSlot = 3;
inline constexpr uint32_t kLastSlot = 19;

class IFolderManager {
 public:
  virtual ~IFolderManager() = default;

  virtual HRESULT SetConnectionLimit(uint32_t maxReceiveConnections, uint32_t maxSendConnections,
                                     uint32_t maxReceiveRate, uint32_t maxSendRate) = 0;
  virtual HRESULT GetConnectionInformation(ConnectionInformation* info) = 0;
  virtual HRESULT GetLastChange(uint32_t* change) = 0;
  virtual HRESULT GetFolderList(uint64_t ownerId, uint32_t getAll, Bstr* folderList, uint32_t* folderCount) = 0;
  virtual HRESULT GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) = 0;
  virtual HRESULT GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) = 0;
  virtual HRESULT GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) = 0;
  virtual HRESULT GetDownloadProgressByContentId(DownloadProgress* progress) = 0;
  virtual HRESULT GetFolderStatusByFolderId(const Guid* folderId, uint32_t* status) = 0;
  virtual HRESULT AddFolder(uint64_t ownerId, const Guid* folderId, const Guid* contentId, uint64_t totalBytes,
                            uint32_t timeStamp, Bstr trackerList, Bstr folderPath, Bstr downloadPath,
                            uint32_t downloadPriority) = 0;
  virtual HRESULT BeginFolderDownload(const Guid* folderId, uint64_t totalBytes, uint64_t bytesToUpdate,
                                      uint32_t comparingMode) = 0;
  virtual HRESULT EndFolderDownload(const Guid* folderId) = 0;
  virtual HRESULT StopFolder(const Guid* folderId) = 0;
  virtual HRESULT RestartFolder(const Guid* folderId) = 0;
  virtual HRESULT RemoveFolder(const Guid* folderId, Bstr path, const Guid* contentId) = 0;
  virtual HRESULT TestPortMapping(int32_t portNumber, Bstr* message, Bstr server) = 0;
  virtual HRESULT corvane_datatypes(FolderStatus** folderStatus, FolderInformation** folderInfo) = 0;
};

}  // namespace swarmelrpc
