/*
 * Client side of the folder-manager RPC: each method packs its arguments into a wire::Call, sends
 * it through invoke and copies the results out of the wire::Reply. Null pointers that the call
 * cannot do without are refused locally, before anything is sent. invoke serialises the calls of
 * one stub over its channel and remembers when that channel has failed. Methods that return a BSTR
 * receive it in a ReplyBlock beside the message and release it to the caller, who then owns it.
 */
#include "swarmelrpc/stub.h"

#include <cstring>

#include "swarmelrpc/rpc.pb.h"

namespace swarmelrpc {
namespace {

// Dereferences g, so callers test for null first; the server rejects an id of any other length
// than these 16 bytes.
std::string guidBytes(const Guid* g) { return std::string(reinterpret_cast<const char*>(g->bytes), 16); }

// mut selects the text field to fill. Calling it marks the field as present, so it is called only
// for a non-null text: null reaches the server as an absent field and becomes null again there,
// while an empty string stays present. The length is counted in bytes, so embedded zero characters
// survive.
void setText(std::string* (wire::Call::*mut)(), wire::Call& call, Bstr text) {
  if (text) (call.*mut)()->assign(reinterpret_cast<const char*>(text), platform::sysStringByteLen(text));
}

}  // namespace

HRESULT FolderManagerStub::invoke(const wire::Call& call, wire::Reply& reply, ReplyBlock* block) {
  ReplyBlock unused;
  // Held for the whole exchange, so a request and its reply are never mixed with those of another
  // thread; a slow call makes the stub's other callers wait.
  std::lock_guard<std::mutex> lk(mutex_);
  if (broken_) return kRpcEDisconnected;
  std::string out;
  if (const HRESULT hr = channel_->transact(call.SerializeAsString(), out, block ? *block : unused); hr < 0) {
    // After a failed exchange the channel is not used again: this call reports the cause, and
    // later ones get kRpcEDisconnected at once. A reply that does not parse has the same effect.
    broken_ = true;
    return hr;
  }
  if (!reply.ParseFromString(out)) {
    broken_ = true;
    return kRpcXBadStubData;
  }
  // A negative hr from the server is a normal answer and leaves the stub usable. Callers cannot
  // tell from the sign alone whether the channel or the implementation failed.
  return reply.hr();
}

HRESULT FolderManagerStub::SetConnectionLimit(uint32_t maxReceiveConnections, uint32_t maxSendConnections,
                                              uint32_t maxReceiveRate, uint32_t maxSendRate) {
  wire::Call call;
  call.set_slot(kSlotSetConnectionLimit);
  call.set_a(maxReceiveConnections);
  call.set_b(maxSendConnections);
  call.set_c(maxReceiveRate);
  call.set_d(maxSendRate);
  wire::Reply reply;
  return invoke(call, reply, nullptr);
}

HRESULT FolderManagerStub::GetConnectionInformation(ConnectionInformation* info) {
  if (!info) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotGetConnectionInformation);
  wire::Reply reply;
  const HRESULT hr = invoke(call, reply, nullptr);
  // Tested before the record's size, because a call the skeleton rejects is answered with hr
  // alone: the size check would replace the real error with kRpcXBadStubData. On failure *info is
  // left untouched.
  if (hr < 0) return hr;
  if (reply.record().size() != sizeof *info) return kRpcXBadStubData;
  std::memcpy(info, reply.record().data(), sizeof *info);
  return hr;
}

HRESULT FolderManagerStub::GetLastChange(uint32_t* change) {
  if (!change) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotGetLastChange);
  wire::Reply reply;
  const HRESULT hr = invoke(call, reply, nullptr);
  // Written only on success, so after a failure the caller's variable keeps its old value.
  if (hr >= 0) *change = reply.value();
  return hr;
}

HRESULT FolderManagerStub::GetFolderList(uint64_t ownerId, uint32_t getAll, Bstr* folderList, uint32_t* folderCount) {
  if (!folderList || !folderCount) return kRpcXNullRefPointer;
  *folderList = nullptr;
  wire::Call call;
  call.set_slot(kSlotGetFolderList);
  call.set_owner_id(ownerId);
  call.set_a(getAll);
  wire::Reply reply;
  ReplyBlock block;
  const HRESULT hr = invoke(call, reply, &block);
  // On failure the list stays null and *folderCount is not written; a BSTR that came with the
  // reply stays with block and is not handed out.
  if (hr < 0) return hr;
  *folderList = block.bstr.release();
  *folderCount = reply.count();
  return hr;
}

// Common tail of the three GetFolderInfo calls: the caller sets the slot and its key, and this
// checks the out pointer, sends the call and hands over the BSTR.
HRESULT FolderManagerStub::infoCall(wire::Call& call, Bstr* folderInfo) {
  if (!folderInfo) return kRpcXNullRefPointer;
  *folderInfo = nullptr;
  wire::Reply reply;
  ReplyBlock block;
  // Has to be set before invoke, which passes this same block to the channel. The other BSTR calls
  // leave it at its default.
  block.minBytes = kFolderInfoBstrBytes;
  const HRESULT hr = invoke(call, reply, &block);
  if (hr < 0) return hr;
  *folderInfo = block.bstr.release();
  return hr;
}

HRESULT FolderManagerStub::GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) {
  wire::Call call;
  call.set_slot(kSlotGetFolderInfoByPath);
  setText(&wire::Call::mutable_text1, call, folderRoot);
  return infoCall(call, folderInfo);
}

HRESULT FolderManagerStub::GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) {
  if (!folderId) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotGetFolderInfoByFolderId);
  call.set_folder_id(guidBytes(folderId));
  return infoCall(call, folderInfo);
}

HRESULT FolderManagerStub::GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) {
  if (!contentId) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotGetFolderInfoByContentId);
  call.set_content_id(guidBytes(contentId));
  return infoCall(call, folderInfo);
}

HRESULT FolderManagerStub::GetDownloadProgressByContentId(DownloadProgress* progress) {
  if (!progress) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotGetDownloadProgressByContentId);
  // The whole struct goes out as input and is overwritten by the reply's record on success only.
  call.set_record(reinterpret_cast<const char*>(progress), sizeof *progress);
  wire::Reply reply;
  const HRESULT hr = invoke(call, reply, nullptr);
  if (hr < 0) return hr;
  if (reply.record().size() != sizeof *progress) return kRpcXBadStubData;
  std::memcpy(progress, reply.record().data(), sizeof *progress);
  return hr;
}

HRESULT FolderManagerStub::GetFolderStatusByFolderId(const Guid* folderId, uint32_t* status) {
  if (!folderId || !status) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotGetFolderStatusByFolderId);
  call.set_folder_id(guidBytes(folderId));
  wire::Reply reply;
  const HRESULT hr = invoke(call, reply, nullptr);
  if (hr >= 0) *status = reply.value();
  return hr;
}

HRESULT FolderManagerStub::AddFolder(uint64_t ownerId, const Guid* folderId, const Guid* contentId,
                                     uint64_t totalBytes, uint32_t timeStamp, Bstr trackerList, Bstr folderPath,
                                     Bstr downloadPath, uint32_t downloadPriority) {
  if (!folderId || !contentId) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotAddFolder);
  call.set_owner_id(ownerId);
  call.set_folder_id(guidBytes(folderId));
  call.set_content_id(guidBytes(contentId));
  call.set_total_bytes(totalBytes);
  // a and b are shared by many slots: for AddFolder a is the time stamp and b the priority, and
  // dispatchCall reads them back in that sense. Changing one side alone would swap arguments
  // without any error.
  call.set_a(timeStamp);
  call.set_b(downloadPriority);
  setText(&wire::Call::mutable_text1, call, trackerList);
  setText(&wire::Call::mutable_text2, call, folderPath);
  setText(&wire::Call::mutable_text3, call, downloadPath);
  wire::Reply reply;
  return invoke(call, reply, nullptr);
}

HRESULT FolderManagerStub::BeginFolderDownload(const Guid* folderId, uint64_t totalBytes, uint64_t bytesToUpdate,
                                               uint32_t comparingMode) {
  if (!folderId) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(kSlotBeginFolderDownload);
  call.set_folder_id(guidBytes(folderId));
  call.set_total_bytes(totalBytes);
  call.set_bytes_to_update(bytesToUpdate);
  call.set_a(comparingMode);
  wire::Reply reply;
  return invoke(call, reply, nullptr);
}

// Serves the slots whose only argument is a folder id; id always goes into the folder_id field, so
// a slot keyed by content id cannot use it.
HRESULT FolderManagerStub::guidCall(Slot slot, const Guid* id) {
  if (!id) return kRpcXNullRefPointer;
  wire::Call call;
  call.set_slot(slot);
  call.set_folder_id(guidBytes(id));
  wire::Reply reply;
  return invoke(call, reply, nullptr);
}

HRESULT FolderManagerStub::EndFolderDownload(const Guid* folderId) { return guidCall(kSlotEndFolderDownload, folderId); }
HRESULT FolderManagerStub::StopFolder(const Guid* folderId) { return guidCall(kSlotStopFolder, folderId); }
HRESULT FolderManagerStub::RestartFolder(const Guid* folderId) { return guidCall(kSlotRestartFolder, folderId); }

HRESULT FolderManagerStub::RemoveFolder(const Guid* folderId, Bstr path, const Guid* contentId) {
  wire::Call call;
  call.set_slot(kSlotRemoveFolder);
  // Neither id is required: a null one is simply not set, and the skeleton passes null on to the
  // implementation.
  if (folderId) call.set_folder_id(guidBytes(folderId));
  if (contentId) call.set_content_id(guidBytes(contentId));
  setText(&wire::Call::mutable_text1, call, path);
  wire::Reply reply;
  return invoke(call, reply, nullptr);
}

HRESULT FolderManagerStub::TestPortMapping(int32_t portNumber, Bstr* message, Bstr server) {
  if (!message) return kRpcXNullRefPointer;
  *message = nullptr;
  wire::Call call;
  call.set_slot(kSlotTestPortMapping);
  // The sign survives the unsigned field: -1 is sent as 4294967295, and the skeleton casts it back
  // to -1.
  call.set_a(static_cast<uint32_t>(portNumber));
  setText(&wire::Call::mutable_text1, call, server);
  wire::Reply reply;
  ReplyBlock block;
  const HRESULT hr = invoke(call, reply, &block);
  if (hr < 0) return hr;
  *message = block.bstr.release();
  return hr;
}

// Only the HRESULT comes back; neither out pointer is written.
HRESULT FolderManagerStub::corvane_datatypes(FolderStatus**, FolderInformation**) {
  wire::Call call;
  call.set_slot(kSlotCorvaneDatatypes);
  wire::Reply reply;
  return invoke(call, reply, nullptr);
}

}  // namespace swarmelrpc
