// fake-cloudmenu: a stand-in for one port of a cloud game-menu server on a loopback address. It
// keeps connections open and answers "ryv." packages one after another:
//   CMD_LOCALGAME (0x7001)      header + u32 size + CMD_LOCALGAME_ack (the request's pkgid, state)
//   CMD_LOCALGAMEICON (52)      the block is stored by icon name at its offset; ack as above
//   CMD_LOCALGAME_REFRESH (53)  a bare 40-byte header
//   anything else               a bare header of status 1
// The script bends the answers: the ack's state, a wrong pkgid, the header's status, a forged
// total length, a close after N requests on a connection, a delay before the reply, a reply cut
// after part of its body with a pause before the rest, replies held back until released, and
// dropping connections that stay idle. Its encoder is its own, written from the wire format, so a
// fault shared by the client's writer and reader still shows; it uses the generated messages.
// It counts accepts and the most connections open at once.
//
// Thread-safety: all public members may be called from any thread while the server runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fakekit/loopback_server.h"

namespace fakes {

struct CloudMenuScript {
  uint32_t ackState = 0;
  bool wrongPkgid = false;
  uint32_t status = 0;
  std::optional<uint32_t> declaredLength;  // total-length field of every reply
  size_t closeAfter = 0;                   // requests per connection, then close (0: never)
  int delayMs = 0;                         // before each reply
  std::optional<size_t> partialBody;       // body bytes sent before the pause
  int pauseMs = 0;                         // with partialBody: then the rest
  bool storeIcons = true;                  // off for benchmarks: blocks are only counted
};

struct CloudDescription {
  uint32_t pkgid = 0, gid = 0, type = 0, downver = 0, gfirstdowntime = 0, gupdatetime = 0;
  uint64_t gsize = 0;
  std::string gname, downloadpath, gparameter, grungame, gtorrentid;
  uint64_t connection = 0;
};

struct CloudIconBlock {
  std::string name;
  uint64_t offset = 0, size = 0;
  uint64_t connection = 0;
};

class FakeCloudMenu : public fakekit::LoopbackServer {
 public:
  explicit FakeCloudMenu(const std::string& address = "127.0.0.1", uint16_t port = 0, CloudMenuScript script = {});
  ~FakeCloudMenu() override;

  void setScript(const CloudMenuScript& script);
  void setIdleDropMs(int ms);
  // While held, requests are read but not answered; release() answers them.
  void hold();
  void release();

  std::vector<CloudDescription> descriptions() const;
  std::vector<CloudIconBlock> iconBlocks() const;
  std::string icon(const std::string& name) const;
  size_t refreshes() const;
  size_t requests() const;
  size_t accepts() const;
  size_t open() const;
  size_t maxConcurrent() const;
  // Waits until at least `n` requests (of any command) arrived; false after `timeoutMs`.
  bool waitForRequests(size_t n, int timeoutMs) const;
  // Waits until `n` connections are open at once; false after `timeoutMs`.
  bool waitForOpen(size_t n, int timeoutMs) const;

 private:
  bool serve(int fd) override;
  bool serveConnection(int fd, uint64_t id);
  std::vector<uint8_t> answer(uint32_t command, const std::vector<uint8_t>& body, uint64_t id,
                              const CloudMenuScript& s);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  CloudMenuScript script_;
  int idleDropMs_ = 0;
  bool held_ = false;
  std::vector<CloudDescription> descriptions_;
  std::vector<CloudIconBlock> blocks_;
  std::map<std::string, std::string> icons_;
  size_t refreshes_ = 0, requests_ = 0, accepts_ = 0, open_ = 0, maxConcurrent_ = 0;
};

}  // namespace fakes
