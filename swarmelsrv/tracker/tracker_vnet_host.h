// VnetTrackerHost: the engine's TrackerHost. The connection-library calls go to the process's
// swarmelconn instance (vnet.h); the download thread's hand-over and the two rates come from
// the engine as functions (a missing one posts nothing and reads 0).
//
// Thread-safety: as vnet.h; the functions must be safe from every tracker thread and are set
// before the threads start.
#pragma once

#include <cstdint>
#include <functional>

#include "swarmelsrv/tracker/tracker_context.h"

namespace swarmelsrv {

class VnetTrackerHost final : public TrackerHost {
 public:
  explicit VnetTrackerHost(uint64_t nodeId) : nodeId_(nodeId) {}

  std::function<void(const uint8_t message[64])> postToDownloadThread;
  std::function<uint32_t()> downloadKnownPeers;
  std::function<uint64_t()> serverSendingRate;
  std::function<uint64_t()> downloadReceivingRate;

  bool ownAddress(OwnAddress& out) override;
  void setPeerInfo(uint64_t node, const swarmelconn::AddressBlock& block) override;
  void setIntervalBit(uint32_t bit) override;
  void setServer(uint32_t server, uint32_t local, uint32_t reserved, uint32_t clear) override;
  void login(const swarmelconn::BuddyItem& item, const char16_t* credential) override;
  uint32_t linkState() override;
  void logoff() override;
  void postToDownload(const uint8_t message[64]) override;
  uint32_t knownPeers() override;
  uint64_t sendingRate() override;
  uint64_t receivingRate() override;

 private:
  const uint64_t nodeId_;
};

}  // namespace swarmelsrv
