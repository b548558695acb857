/*
 * Adapts the tracker threads' host interface to the vnet_* calls and to optional callbacks for
 * download and server figures. Address and login requests are packed into buddy items; an unset
 * callback reads as 0 or drops the message.
 */
#include "swarmelsrv/tracker/tracker_vnet_host.h"

#include <cstring>

#include <string>

#include "swarmelconn/vnet.h"
#include "swarmelsrv/tracker/tracker_build_settings.h"

namespace swarmelsrv {

// Returns false with out untouched when the lookup yields 0.
bool VnetTrackerHost::ownAddress(OwnAddress& out) {
  swarmelconn::BuddyItemEx item;
  item.size = 16;
  item.node = nodeId_ & swarmelconn::kNodeMask;
  if (vnet_get_peerinfo(&item) == 0) return false;
  out.block = item.block;
  // Our connection library carries peer data over TCP only: no UDP shares to report.
  out.udpReceiveShare = out.udpSendShare = 0;
  return true;
}

void VnetTrackerHost::setPeerInfo(uint64_t node, const swarmelconn::AddressBlock& block) {
  swarmelconn::BuddyItemEx item;
  item.node = node & swarmelconn::kNodeMask;
  item.block = block;
  vnet_set_peerinfo(&item);
}

// The bit travels inside the item's raw bytes 24 to 27, with node 0 and size 32, so this depends
// on the exact layout of BuddyItemEx.
void VnetTrackerHost::setIntervalBit(uint32_t bit) {
  swarmelconn::BuddyItemEx item;
  item.size = 32;
  item.size2 = 0;
  item.node = 0;
  std::memcpy(reinterpret_cast<uint8_t*>(&item) + 24, &bit, sizeof bit);
  vnet_set_peerinfo(&item);
}

void VnetTrackerHost::setServer(uint32_t server, uint32_t local, uint32_t reserved, uint32_t clear) {
  vnet_setserver(server, local, reserved, clear);
}

void VnetTrackerHost::login(const swarmelconn::BuddyItem& item, const char16_t* credential) {
  // The temporary string lives only until vnet_login returns.
  vnet_login(&item, std::string(kTrackerLoginName).c_str(), credential);
}

uint32_t VnetTrackerHost::linkState() { return vnet_state(); }

void VnetTrackerHost::logoff() { vnet_logoff(); }

void VnetTrackerHost::postToDownload(const uint8_t message[64]) {
  if (postToDownloadThread) postToDownloadThread(message);
}

uint32_t VnetTrackerHost::knownPeers() { return downloadKnownPeers ? downloadKnownPeers() : 0; }
uint64_t VnetTrackerHost::sendingRate() { return serverSendingRate ? serverSendingRate() : 0; }
uint64_t VnetTrackerHost::receivingRate() { return downloadReceivingRate ? downloadReceivingRate() : 0; }

}  // namespace swarmelsrv
