// libFuzzer target: a reply as the stub receives it. The first byte picks the method (one of the
// 17 slots); the rest is the reply the channel hands back. Every output is freed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "swarmelrpc/stub.h"

namespace {

using namespace swarmelrpc;

class FixedReply : public Channel {
 public:
  explicit FixedReply(std::string bytes) : bytes_(std::move(bytes)) {}
  HRESULT transact(const std::string&, std::string& reply) override {
    reply = bytes_;
    return kSOk;
  }

 private:
  std::string bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FolderManagerStub stub(std::make_unique<FixedReply>(std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
  const Guid g{};
  Bstr b = nullptr;
  uint32_t v = 0, count = 0;
  ConnectionInformation ci{};
  DownloadProgress dp{};
  platform::BstrPtr text(platform::sysAllocString(u"D:\\games\\x"));
  switch (kFirstSlot + data[0] % (kLastSlot - kFirstSlot + 1)) {
    case kSlotSetConnectionLimit: stub.SetConnectionLimit(1, 2, 3, 4); break;
    case kSlotGetConnectionInformation: stub.GetConnectionInformation(&ci); break;
    case kSlotGetLastChange: stub.GetLastChange(&v); break;
    case kSlotGetFolderList: stub.GetFolderList(1, 1, &b, &count); break;
    case kSlotGetFolderInfoByPath: stub.GetFolderInfoByPath(text.get(), &b); break;
    case kSlotGetFolderInfoByFolderId: stub.GetFolderInfoByFolderId(&g, &b); break;
    case kSlotGetFolderInfoByContentId: stub.GetFolderInfoByContentId(&g, &b); break;
    case kSlotGetDownloadProgressByContentId: stub.GetDownloadProgressByContentId(&dp); break;
    case kSlotGetFolderStatusByFolderId: stub.GetFolderStatusByFolderId(&g, &v); break;
    case kSlotAddFolder: stub.AddFolder(1, &g, &g, 2, 3, text.get(), text.get(), nullptr, 4); break;
    case kSlotBeginFolderDownload: stub.BeginFolderDownload(&g, 1, 2, 3); break;
    case kSlotEndFolderDownload: stub.EndFolderDownload(&g); break;
    case kSlotStopFolder: stub.StopFolder(&g); break;
    case kSlotRestartFolder: stub.RestartFolder(&g); break;
    case kSlotRemoveFolder: stub.RemoveFolder(&g, text.get(), nullptr); break;
    case kSlotTestPortMapping: stub.TestPortMapping(80, &b, text.get()); break;
    default: stub.corvane_datatypes(nullptr, nullptr); break;
  }
  // A block the stub hands out must be readable up to its length prefix.
  volatile uint8_t sink = 0;
  for (uint32_t i = 0; i < platform::sysStringByteLen(b); ++i) sink = sink + reinterpret_cast<const uint8_t*>(b)[i];
  platform::sysFreeString(b);
  return 0;
}
