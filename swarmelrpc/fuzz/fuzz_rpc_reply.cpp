// libFuzzer target: a reply as the stub receives it. The first byte picks the method (one of the
// 17 slots); the rest is the reply frame (length, message, block length, block) on the socket,
// read by the channel's frame reader. Every output is freed.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "swarmelrpc/stub.h"

namespace {

using namespace swarmelrpc;

// Replies with the bytes written to a socket pair beforehand. The bound is smaller than the
// stub's so that claimed lengths do not make each run allocate hundreds of megabytes; the bound
// itself is the unit tests' business.
class FixedReply : public Channel {
 public:
  FixedReply(const uint8_t* data, size_t size) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) std::abort();
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    while (size) {  // what does not fit in the socket's buffer is left out
      const ssize_t w = ::send(fds_[1], data, size, MSG_NOSIGNAL);
      if (w <= 0) break;
      data += w;
      size -= static_cast<size_t>(w);
    }
    ::close(fds_[1]);
  }
  ~FixedReply() override { ::close(fds_[0]); }
  HRESULT transact(const std::string&, std::string& reply, ReplyBlock& block) override {
    return readReply(fds_[0], 1u << 20, reply, block) == FrameResult::kOk ? kSOk : kRpcEDisconnected;
  }

 private:
  int fds_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FolderManagerStub stub(std::make_unique<FixedReply>(data + 1, size - 1));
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
