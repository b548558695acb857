// What the tracker threads share with the rest of the engine.
//
//  - The tracker entry is the store's TrackerEntry (store/tracker_list.h): one tracker of the
//    settings' tracker list. Threads are keyed by the entry's address, which stays put while
//    they run (the list is read-only then).
//  - TrackerEngineValues: where the engine-wide words live that the threads read and write with
//    plain atomic stores (limits set by a tracker, the connection counts and byte total of the
//    transfer threads, the download thread's more-peers counter). The engine points them at its
//    own values; every pointer is set before the threads start.
//  - TrackerPeaks: the peaks of the current statistics window, shared by every tracker thread.
//  - TrackerNodeSettings: node values read once when the engine starts (peers.ini, paths).
//  - TrackerHost: the calls into the connection library and the download thread. VnetTrackerHost
//    (tracker_vnet_host.h) is the engine's; tests give their own.
//  - TrackerContext: all of the above plus the clock, the timing record, the log sink and the
//    values shared by every tracker thread (the server address of the last logon, the
//    address-accepted flag, the peer-groups version).
//
// Thread-safety: the words behind TrackerEngineValues, TrackerPeaks and the shared atomics from
// any thread; TrackerNodeSettings and the pointers are read-only once the threads run;
// TrackerHost implementations must be callable from every tracker thread at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "swarmelconn/vnet_types.h"
#include "swarmelsrv/base/ms_clock.h"
#include "swarmelsrv/base/srv_timing.h"
#include "swarmelsrv/base/live_log_channel.h"
#include "swarmelsrv/store/tracker_list.h"
#include "swarmelsrv/tracker/tracker_build_settings.h"
#include "swarmelsrv/tracker/tracker_wire.h"

namespace swarmelsrv {

struct TrackerEngineValues {
  // Kept by the server and download threads; the tracker threads only read them.
  const std::atomic<uint32_t>* currentSendingConnections = nullptr;
  const std::atomic<uint32_t>* currentReceivingConnections = nullptr;
  std::atomic<uint32_t>* maxSendConnectionLimit = nullptr;
  std::atomic<uint32_t>* maxReceiveConnectionLimit = nullptr;
  std::atomic<uint32_t>* maxSendRateLimit = nullptr;
  std::atomic<uint32_t>* maxReceiveRateLimit = nullptr;
  const std::atomic<uint64_t>* totalBytesSent = nullptr;
  std::atomic<uint32_t>* limitMode = nullptr;      // local_limits
  std::atomic<uint32_t>* maxConnecting = nullptr;  // connections the download thread sets up at once
  std::atomic<uint32_t>* morePeers = nullptr;      // raised by the download thread when it could use more
};

struct TrackerPeaks {
  std::atomic<uint32_t> sendingConnections{0};
  std::atomic<uint32_t> receivingConnections{0};
  std::atomic<uint64_t> sendingRate{0};
  std::atomic<uint64_t> receivingRate{0};
};

struct TrackerNodeSettings {
  uint64_t nodeId = 0;
  uint32_t account = 0;  // peers.ini [account] nid x 256
  uint32_t lid = 0;      // peers.ini [account] lid
  uint32_t connectionsPerNode = 1;
  bool tcp = true;   // peers.ini [conntypes] tcp
  bool udp = true;   // peers.ini [conntypes] udp
  bool disableNat = false;
  uint32_t intervalOverrideMs = 0;  // peers.ini [interval] time x unit; 0: none
  std::vector<uint64_t> fixedPeers;
  std::string ipxIniPath;   // appdata/conf/ipx.ini
  std::string vnetIniPath;  // appdata/conf/vnet.ini
  std::string registrationName = trackerRegistrationName();  // 16 bytes
  std::u16string credential = trackerCredential();
};

// The node's own address as the connection library reports it.
struct OwnAddress {
  swarmelconn::AddressBlock block;
  uint8_t udpReceiveShare = 0;  // in 256ths
  uint8_t udpSendShare = 0;
};

class TrackerHost {
 public:
  virtual ~TrackerHost() = default;
  // vnet_get_peerinfo of the own node; false when the record was not filled.
  virtual bool ownAddress(OwnAddress& out) = 0;
  // vnet_set_peerinfo for a peer of a peer list.
  virtual void setPeerInfo(uint64_t node, const swarmelconn::AddressBlock& block) = 0;
  // vnet_set_peerinfo with bit 0 of a tracker's interval value.
  virtual void setIntervalBit(uint32_t bit) = 0;
  virtual void setServer(uint32_t server, uint32_t local, uint32_t reserved, uint32_t clear) = 0;
  virtual void login(const swarmelconn::BuddyItem& item, const char16_t* credential) = 0;
  virtual uint32_t linkState() = 0;
  virtual void logoff() = 0;
  // Hands a 64-byte "sa" message to the download thread (under its post lock).
  virtual void postToDownload(const uint8_t message[64]) = 0;
  // Peers the download thread currently knows.
  virtual uint32_t knownPeers() = 0;
  // Current rates in bytes per second (x 1.024), of the server and the download thread.
  virtual uint64_t sendingRate() = 0;
  virtual uint64_t receivingRate() = 0;
};

using TrackerLogSink = std::function<void(int level, std::string_view text)>;
// The service's sink: the live-log channel "swarmel-tracker.log".
inline TrackerLogSink liveLogSink(LiveLogChannel& channel) {
  return [&channel](int level, std::string_view text) { channel.text(level, text); };
}

struct TrackerContext {
  const MsClock* clock = &steadyClock();
  SrvTiming timing;
  TrackerHost* host = nullptr;
  TrackerEngineValues values;
  TrackerNodeSettings settings;
  TrackerLogSink log;

  std::atomic<uint32_t> serverAddress{0};  // network order; 0 = not logged on
  std::atomic<bool> addressAccepted{false};
  std::atomic<uint32_t> peerGroupsVersion{0};
  TrackerPeaks peaks;
};

}  // namespace swarmelsrv
