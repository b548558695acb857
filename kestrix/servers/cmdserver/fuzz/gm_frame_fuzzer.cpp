// libFuzzer target: bytes of one connection, split into reads, cut into frames and dispatched
// to the commands over a task manager with a few tasks (no database, no window, no deletion
// threads). Each read is introduced by one byte giving its length (0..255, at most 1,024 after
// scaling). The reply buffer must hold what the sender would send: checked after every read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <spdlog/spdlog.h>

#include "kestrix/servers/cmdserver/gm_command_handler.h"
#include "kestrix/servers/cmdserver/gm_frame_cutter.h"
#include "kestrix/servers/cmdserver/gm_protocol.h"
#include "kestrix/servers/cmdserver/gm_reply.h"

namespace {

class Tasks : public kestrix::CmdTaskControl {
 public:
  Tasks() {
    for (uint32_t g = 1; g <= 4; ++g) {
      kcore::TaskProgress t{};
      t.gameId = g;
      t.totalBytes = int64_t(g) << 33;
      kcore::SetWideField(t.name, std::u16string(g * 20, u'名'));
      tasks.push_back(t);
    }
  }
  void AddTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& queued, bool, char16_t) override { queued = ids; }
  bool DeleteTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& released) override {
    for (uint32_t id : ids)
      if (id % 2) released.insert(id);
    return true;
  }
  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out) override { out = tasks; }
  bool DeleteEngineFolders(const std::set<uint32_t>&, std::string& message) override {
    message = "no engine";
    return false;
  }
  std::vector<kcore::TaskProgress> tasks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    setenv("KX_DATA_DIR", "/nonexistent-kx-fuzz", 1);
    spdlog::set_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  kestrix::GmCommandHandler::Parts parts;
  parts.tasks = std::make_shared<Tasks>();
  parts.gameDisks = [] { return std::set<char16_t>{u'D'}; };
  kestrix::GmCommandHandler handler(std::move(parts));
  std::vector<uint8_t> received, reply;
  size_t at = 0;
  while (at < size) {
    const size_t chunk = std::min<size_t>(size - at - 1, size_t(data[at]) * 4 + 1);
    ++at;
    received.insert(received.end(), data + at, data + at + chunk);
    at += chunk;
    kestrix::CutGmFrames(received, [&](const uint8_t* frame, size_t length) { handler.Handle(frame, length, reply); });
    if (received.size() > kestrix::kGmMaxPendingFrame + 1024) std::abort();
    const std::vector<uint8_t> out = kestrix::SendableGmReply(reply);
    if (!out.empty() && kestrix::GmTotalLength(out.data()) > out.size()) std::abort();
  }
  return 0;
}
