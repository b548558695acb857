/*
 * Turns one serialised wire::Call into one method call on an IFolderManager and packs the outcome
 * into a ReplyFrame. dispatchCall first rebuilds the pointer arguments, GUIDs through readGuid and
 * texts through readText, then switches on the slot number and gathers the [out] values in the
 * reply message or in a separate BSTR block. Arguments that cannot be rebuilt end in failure()
 * before the implementation runs. The slot decides what generic fields such as a, b and text1
 * mean, so each case must match what the stub stores.
 */
#include "swarmelrpc/skeleton.h"

#include <cstring>
#include <optional>

#include "swarmelrpc/rpc.pb.h"

namespace swarmelrpc {
namespace {

using platform::BstrPtr;

// A GUID argument: absent -> nullopt-like null pointer; wrong size -> failure.
bool readGuid(bool present, const std::string& bytes, Guid& g, const Guid*& ptr) {
  // ptr ends up pointing into the caller's g, so g has to outlive it. An absent GUID is no error
  // here: ptr stays null, and the cases that need the id reject it themselves.
  ptr = nullptr;
  if (!present) return true;
  if (bytes.size() != sizeof g.bytes) return false;
  std::memcpy(g.bytes, bytes.data(), sizeof g.bytes);
  ptr = &g;
  return true;
}

// A BSTR argument as a block of its own (the implementation may keep pointers into it for the
// call's duration only).
BstrPtr readText(bool present, const std::string& bytes) {
  // Only an absent text skips the allocation; a present but empty one still gets a block, and
  // dispatchCall relies on that difference.
  if (!present) return nullptr;
  return BstrPtr(platform::sysAllocStringByteLen(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

ReplyFrame failure(HRESULT hr) {
  wire::Reply reply;
  reply.set_hr(hr);
  return {reply.SerializeAsString(), nullptr};
}

}  // namespace

ReplyFrame dispatchCall(std::string_view bytes, IFolderManager& impl) {
  wire::Call call;
  if (!call.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return failure(kRpcXBadStubData);
  Guid folderGuid{}, contentGuid{};
  const Guid* folderId = nullptr;
  const Guid* contentId = nullptr;
  // Both ids are checked whatever the slot: a 15-byte content_id fails even a GetLastChange call,
  // which does not use it.
  if (!readGuid(call.has_folder_id(), call.folder_id(), folderGuid, folderId) ||
      !readGuid(call.has_content_id(), call.content_id(), contentGuid, contentId))
    return failure(kRpcXBadStubData);
  BstrPtr text1 = readText(call.has_text1(), call.text1());
  BstrPtr text2 = readText(call.has_text2(), call.text2());
  BstrPtr text3 = readText(call.has_text3(), call.text3());
  // Null for a text that was sent means the allocation failed. Passed on, it would look to the
  // implementation like an argument the caller left out.
  if ((call.has_text1() && !text1) || (call.has_text2() && !text2) || (call.has_text3() && !text3))
    return failure(kEOutOfMemory);

  wire::Reply reply;
  BstrPtr block;
  HRESULT hr = 0;
  switch (call.slot()) {
    case kSlotSetConnectionLimit:
      hr = impl.SetConnectionLimit(call.a(), call.b(), call.c(), call.d());
      break;
    case kSlotGetConnectionInformation: {
      ConnectionInformation info{};
      hr = impl.GetConnectionInformation(&info);
      // The struct travels as raw bytes, so both ends need the same size and layout. It is set
      // even when hr is a failure; the stub then ignores it.
      reply.set_record(reinterpret_cast<const char*>(&info), sizeof info);
      break;
    }
    case kSlotGetLastChange: {
      uint32_t change = 0;
      hr = impl.GetLastChange(&change);
      reply.set_value(change);
      break;
    }
    case kSlotGetFolderList: {
      Bstr list = nullptr;
      uint32_t count = 0;
      hr = impl.GetFolderList(call.owner_id(), call.a(), &list, &count);
      // block owns the list from here, whatever hr says, and hands it to the returned frame.
      block.reset(list);
      reply.set_count(count);
      break;
    }
    case kSlotGetFolderInfoByPath: {
      Bstr info = nullptr;
      hr = impl.GetFolderInfoByPath(text1.get(), &info);
      block.reset(info);
      break;
    }
    case kSlotGetFolderInfoByFolderId:
    case kSlotGetFolderInfoByContentId: {
      const bool byFolder = call.slot() == kSlotGetFolderInfoByFolderId;
      const Guid* key = byFolder ? folderId : contentId;
      if (!key) return failure(kRpcXNullRefPointer);
      Bstr info = nullptr;
      hr = byFolder ? impl.GetFolderInfoByFolderId(key, &info) : impl.GetFolderInfoByContentId(key, &info);
      block.reset(info);
      break;
    }
    case kSlotGetDownloadProgressByContentId: {
      DownloadProgress progress{};
      // The record is input and output. An absent one has size 0 and fails here too, before memcpy
      // could read past its end.
      if (call.record().size() != sizeof progress) return failure(kRpcXBadStubData);
      std::memcpy(&progress, call.record().data(), sizeof progress);
      hr = impl.GetDownloadProgressByContentId(&progress);
      reply.set_record(reinterpret_cast<const char*>(&progress), sizeof progress);
      break;
    }
    case kSlotGetFolderStatusByFolderId: {
      if (!folderId) return failure(kRpcXNullRefPointer);
      uint32_t status = 0;
      hr = impl.GetFolderStatusByFolderId(folderId, &status);
      reply.set_value(status);
      break;
    }
    case kSlotAddFolder:
      if (!folderId || !contentId) return failure(kRpcXNullRefPointer);
      hr = impl.AddFolder(call.owner_id(), folderId, contentId, call.total_bytes(), call.a(), text1.get(),
                          text2.get(), text3.get(), call.b());
      break;
    case kSlotBeginFolderDownload:
      if (!folderId) return failure(kRpcXNullRefPointer);
      hr = impl.BeginFolderDownload(folderId, call.total_bytes(), call.bytes_to_update(), call.a());
      break;
    case kSlotEndFolderDownload:
    case kSlotStopFolder:
    case kSlotRestartFolder:
      if (!folderId) return failure(kRpcXNullRefPointer);
      hr = call.slot() == kSlotEndFolderDownload ? impl.EndFolderDownload(folderId)
           : call.slot() == kSlotStopFolder      ? impl.StopFolder(folderId)
                                                 : impl.RestartFolder(folderId);
      break;
    case kSlotRemoveFolder:
      // Null ids are passed on here, so the implementation sees which of folder id, path and
      // content id the caller gave.
      hr = impl.RemoveFolder(folderId, text1.get(), contentId);
      break;
    case kSlotTestPortMapping: {
      Bstr message = nullptr;
      hr = impl.TestPortMapping(static_cast<int32_t>(call.a()), &message, text1.get());
      block.reset(message);
      break;
    }
    case kSlotCorvaneDatatypes: {
      FolderStatus* status = nullptr;
      FolderInformation* info = nullptr;
      hr = impl.corvane_datatypes(&status, &info);
      break;
    }
    default:
      return failure(kRpcSProcNumOutOfRange);
  }
  reply.set_hr(hr);
  return {reply.SerializeAsString(), std::move(block)};
}

}  // namespace swarmelrpc
