// fake-tracker: a stand-in for a tracker of the peer-to-peer network on a loopback address.
// It reads messages (a 16-byte little-endian header: u64 whose low 48 bits are the sender's
// node id and whose bytes 6-7 are the type, u32 argument, u32 body length; then the body),
// records each one's bytes and answers as the current script says.
//
// Answers (the header echoes the type and the argument; the tracker's node id is 0):
//   type 256 (totals)       body 8:  u32 folders, u32 peers                 -> 24 bytes
//   type 258 (folder peers) body 24: the 16-byte id echoed, u32 first, u32 second -> 40 bytes
//   other types             no answer (recorded only)
// The script may replace the answer by raw bytes, send it in two writes with a pause (split
// after half of it, inside the header of a 24-byte answer), or not answer at all (silent),
// or end the connection (close, reset). Its encoder and decoder are its own, written from the
// wire format, so that a fault shared by the client's writer and reader still shows.
//
// Thread-safety: all public members may be called from any thread while the server runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fakekit/loopback_server.h"

namespace fakes {

enum class TrackerMode { Reply, Silent, Close, Reset };

inline constexpr uint16_t kFakeTrackerTotals = 256;
inline constexpr uint16_t kFakeTrackerFolderPeers = 258;

struct TrackerScript {
  TrackerMode mode = TrackerMode::Reply;
  uint32_t folders = 0, peers = 0;             // answer to type 256
  uint32_t folderFirst = 0, folderSecond = 0;  // answer to type 258
  std::optional<std::vector<uint8_t>> rawReply;
  bool split = false;
  int splitPauseMs = 50;
};

struct TrackerRequest {
  std::vector<uint8_t> bytes;  // header and body as received
  uint64_t nodeId = 0;
  uint16_t type = 0;
  uint32_t argument = 0;
  uint32_t bodyLength = 0;
};

class FakeTracker : public fakekit::LoopbackServer {
 public:
  // Listens at once; port 0 picks a free one (see port()).
  explicit FakeTracker(const std::string& address = "127.0.0.1", uint16_t port = 0, TrackerScript script = {});
  ~FakeTracker() override;

  void setScript(const TrackerScript& script);
  std::vector<TrackerRequest> requests() const;
  // Waits until at least `n` requests arrived; false after `timeoutMs`.
  bool waitForRequests(size_t n, int timeoutMs) const;

 private:
  bool serve(int fd) override;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  TrackerScript script_;
  std::vector<TrackerRequest> requests_;
};

// "0a1B..." -> bytes; nullopt for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text);
std::string toHex(const std::vector<uint8_t>& bytes);

}  // namespace fakes
