/*
 * Finds out whether the connection library already has a usable own address and, if not, settles
 * on a port and makes the library log on again. The test reaches the library through PortMapLink,
 * so it runs unchanged over another implementation. The implementation here turns the library's
 * state changes into blocking calls by polling until the state settles.
 */
#include "swarmelsrv/service/port_mapping.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "enginecommon/log_writer.h"
#include "platform/ini.h"
#include "swarmelconn/vnet.h"

namespace swarmelsrv {
namespace {

bool validAddress(uint32_t a) { return a >= 1 && a <= 0xFFFFFFFEu; }
bool validPort(uint32_t p) { return p >= 1 && p <= 0xFFFE; }

// Writes the text as UTF-16 and passes the code through, even when there is no block. The text is
// cut to the block's capacity, and the terminator is written where a unit is left for it. The
// length prefix counts bytes: "portmapping ok." has 15 characters, so text[15] becomes 0 and the
// prefix 30.
uint32_t answer(platform::Bstr text, uint32_t code, std::string_view message) {
  if (text) {
    const uint32_t room = platform::sysAllocatedBytes(text) / 2;
    const uint32_t n = static_cast<uint32_t>(message.size()) < room ? static_cast<uint32_t>(message.size()) : room;
    for (uint32_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(message[i]);
    if (n < room) text[n] = 0;
    platform::setSysStringByteLen(text, 2 * n);
  }
  return code;
}

}  // namespace

bool VnetPortMapLink::ownAddress(swarmelconn::AddressBlock& out) {
  swarmelconn::BuddyItemEx item;
  item.size = 16;
  item.node = node_() & swarmelconn::kNodeMask;
  if (vnet_get_peerinfo(&item) == 0) return false;
  out = item.block;
  return true;
}

// The state is tested before the clock, so a state already reached returns without sleeping, and
// the last sleep is followed by one more test. With the defaults, 30000 ms at 100 ms a poll, that
// is roughly 300 polls.
bool VnetPortMapLink::waitState(bool (*done)(uint32_t)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
  while (!done(vnet_state())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs_));
  }
  return true;
}

void VnetPortMapLink::logoff() {
  vnet_logoff();
  if (!waitState([](uint32_t s) { return s == 0; })) log_printf(0, "err: swarmelconn did not log off.\r\n");
}

void VnetPortMapLink::login() {
  if (login_) {
    login_();
  } else {
    swarmelconn::BuddyItem item;
    item.kind = 1;
    item.node = node_() & swarmelconn::kNodeMask;
    item.address = htonl(INADDR_LOOPBACK);
    vnet_login(&item, "", nullptr);
  }
  if (!waitState([](uint32_t s) { return s != 1; }) || vnet_state() != 2)
    log_printf(0, "err(%u): swarmelconn login.\r\n", vnet_state());
}

uint32_t runPortMappingTest(PortMapLink& link, const std::string& vnetIni, int32_t port, platform::Bstr text) {
  swarmelconn::AddressBlock own;
  if (link.ownAddress(own) && validAddress(own.address2) && validPort(own.word2) && own.address1 == own.address2)
    return answer(text, kPortMappingOk, "portmapping ok.");

  const uint32_t supernode = platform::getProfileInt("NET", "supernode", 0, vnetIni);
  const uint32_t p = static_cast<uint32_t>(port);
  // A port of -1 arrives here as 0xFFFFFFFF and is caught by the last comparison.
  if (p == 0 || p == 0xFFFF || p >= 65536) {
    if (!validPort(supernode)) return answer(text, kPortMappingNotSet, "portmapping not set.");
    if (p == 0xFFFFFFFFu) {
      link.logoff();
      link.login();
    }
    return answer(text, kPortMappingUnreachable, "portmapping not unreachable.");
  }
  if (p == supernode) return answer(text, kPortMappingUnreachable, "portmapping not unreachable.");

  link.logoff();
  // Only the two keys change: the file also holds keys of the settings dialog and udp_range.
  const std::string value = std::to_string(p);
  // The second key is written only after the first succeeded, so rc holds the first failure. The
  // log-on below runs either way; a failed write must not leave the library logged off.
  uint32_t rc = platform::writeProfileString("NET", "local_port", value, vnetIni);
  if (rc == 0) rc = platform::writeProfileString("NET", "supernode", value, vnetIni);
  if (rc != 0) log_printf(0, "err(%u): write %s.\r\n", rc, vnetIni.c_str());
  link.login();
  return answer(text, rc != 0 ? rc : kPortMappingNotSet, "portmapping not set.");
}

}  // namespace swarmelsrv
