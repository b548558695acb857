// fake-tracker: a stand-in for a tracker of the peer-to-peer network on a loopback address.
// Written from the wire tables of the tracker protocol, with an encoder and decoder of its own
// (it shares no code with the service or the client library), so that a fault shared by a
// node's writer and reader still shows.
//
// TCP: each message is a 16-byte little-endian header (u64 whose low 48 bits are the sender's
// node id and whose bytes 6-7 are the type, u32 argument, u32 body length) and the body. A reply
// header is {u32 server address (network order), u16 state flag, u16 type, u32 argument 0,
// u32 body length}. Answers:
//   0 logon             type 0, state flag 0 on a node's first logon (else 1, or the script's),
//                       body: the script's logon body (empty by default)
//   1, 2 registration   type 1, 24 bytes {version, interval, send limit, receive limit, u64 mode};
//                       the node's address block (body bytes 0-23) is kept for peer lists
//   3 announcement      type 3; argument 1 marks the ids complete on the node, else fetching
//   4, 8 fetching       the same type; body: the id, then one 32-byte entry per other node
//                       holding it {u64 node | 1 << 48 | complete << 63, its 24-byte block},
//                       as many as fit 65,157 bytes
//   5 removal           type 5; the node no longer holds the id
//   256 totals          body 8: u32 folders, u32 peers                          -> 24 bytes
//   258 folder peers    body 24: the id echoed, u32 first, u32 second           -> 40 bytes
//   other types         an empty reply of the same type
// Knobs: refuse (every reply becomes type 127), closeAfter (per connection: after that many
// answers the next request is met with a close), bodyLength (replies to 3 and 5 carry that many
// zero bytes), peerListTail (zero bytes after the last peer entry), includeSelf (the asker is
// listed too), raw replies, split replies, silence, close or reset.
// UDP (on udpPort()): datagrams are recorded (types 6 and 7, a statistics body decoded field by
// field); the sender's address becomes the node's UDP endpoint, which sendRestartNotice uses.
// Every TCP request and UDP datagram is an event (channel, node, type, argument, length, ids,
// and the registration name of a 40-byte registration); eventJson gives its JSON line.
//
// Thread-safety: all public members may be called from any thread while the server runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakekit/loopback_server.h"

namespace fakes {

enum class TrackerMode { Reply, Silent, Close, Reset };

inline constexpr uint16_t kFakeTrackerTotals = 256;
inline constexpr uint16_t kFakeTrackerFolderPeers = 258;
inline constexpr uint32_t kFakeTrackerMaxBody = 65157;

struct TrackerScript {
  TrackerMode mode = TrackerMode::Reply;
  uint32_t folders = 0, peers = 0;             // answer to type 256
  uint32_t folderFirst = 0, folderSecond = 0;  // answer to type 258
  std::optional<std::vector<uint8_t>> rawReply;
  bool split = false;
  int splitPauseMs = 50;

  uint8_t serverAddress[4] = {127, 0, 0, 1};
  std::optional<uint16_t> stateFlag;  // unset: 0 on a node's first logon, else 1
  std::vector<uint8_t> logonBody;
  uint32_t version = 1;
  uint32_t interval = 55;
  uint32_t sendLimit = 200, receiveLimit = 200;
  uint64_t limitMode = 3;  // mode value of the registration parameters
  bool refuse = false;
  int closeAfter = -1;  // -1: never
  std::optional<uint32_t> bodyLength;
  uint32_t peerListTail = 0;
  bool includeSelf = false;
};

struct TrackerRequest {
  std::vector<uint8_t> bytes;  // header and body as received
  uint64_t nodeId = 0;
  uint16_t type = 0;
  uint32_t argument = 0;
  uint32_t bodyLength = 0;
};

// The 24-byte body of a statistics datagram (type 7), field by field; rates are bytes per second
// shifted right by 15 as they travel.
struct TrackerStatistics {
  uint16_t sendingConnections = 0, peakSendingConnections = 0, sendingRate = 0, peakSendingRate = 0;
  uint16_t receivingConnections = 0, peakReceivingConnections = 0, receivingRate = 0, peakReceivingRate = 0;
  uint8_t udpReceiveShare = 0, udpSendShare = 0;
  uint16_t bytesSentHigh = 0;  // total bytes sent >> 34
};

struct TrackerEvent {
  std::string channel;  // "tcp" or "udp"
  uint64_t node = 0;
  uint16_t type = 0;
  uint32_t argument = 0;
  uint32_t length = 0;  // body length from the header
  uint32_t received = 0;  // bytes of the message (header included)
  std::vector<std::string> ids;  // 32 hex digits each
  std::string name;              // registration name of a 40-byte registration
  std::optional<TrackerStatistics> statistics;  // a type 7 datagram with its whole body
};

class FakeTracker : public fakekit::LoopbackServer {
 public:
  // Listens at once on TCP (port 0 picks a free one) and on UDP (udpPort 0: the TCP port's
  // number when free, else any); throws std::runtime_error on failure.
  explicit FakeTracker(const std::string& address = "127.0.0.1", uint16_t port = 0, TrackerScript script = {},
                       uint16_t udpPort = 0);
  ~FakeTracker() override;

  void setScript(const TrackerScript& script);
  TrackerScript script() const;
  uint16_t udpPort() const { return udpPort_; }

  std::vector<TrackerRequest> requests() const;
  std::vector<TrackerEvent> events() const;
  // Waits until at least `n` requests (TCP) or events (TCP and UDP) arrived; false after timeoutMs.
  bool waitForRequests(size_t n, int timeoutMs) const;
  bool waitForEvents(size_t n, int timeoutMs) const;

  // Sends a type-127 datagram {server address, flag 0, 127, 0, claimedBody} followed by
  // bodyBytes zero bytes: to the node's recorded UDP endpoint, or to 127.0.0.1:port when given.
  // Makes `node` a holder of the 16-byte id with the 24-byte address block (as if it had
  // registered and announced).
  void addHolder(uint64_t node, const std::vector<uint8_t>& id, bool complete, const std::vector<uint8_t>& block);

  bool sendRestartNotice(uint64_t node, uint32_t claimedBody = 0, uint32_t bodyBytes = 0, uint16_t port = 0);

 private:
  struct Holder {
    bool complete = false;
  };
  bool serve(int fd) override;
  std::vector<uint8_t> answer(const TrackerRequest& req, const TrackerScript& s);
  void udpLoop();
  void record(const TrackerEvent& e);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  TrackerScript script_;
  std::vector<TrackerRequest> requests_;
  std::vector<TrackerEvent> events_;
  std::set<uint64_t> loggedOn_;
  std::map<uint64_t, std::vector<uint8_t>> blocks_;                   // node -> 24-byte block
  std::map<std::string, std::map<uint64_t, Holder>> holders_;        // id hex -> holders
  std::map<uint64_t, std::pair<uint32_t, uint16_t>> udpEndpoints_;   // node -> address, port (network order)

  int udpFd_ = -1;
  uint16_t udpPort_ = 0;
  std::atomic<bool> udpStop_{false};
  std::thread udpThread_;
};

// "0a1B..." -> bytes; nullopt for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text);
std::string toHex(const std::vector<uint8_t>& bytes);
std::string eventJson(const TrackerEvent& e);

}  // namespace fakes
