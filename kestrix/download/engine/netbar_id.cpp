/*
 * Asks the game-menu server for its options over one short TCP exchange and turns the netbar
 * option into the number the engine starts with. FetchNetbarId checks the service and picks the
 * address, FetchNetbarIdFrom does the exchange, and FetchAndKeepNetbarId validates the text and
 * saves it. A failure at any stage before the save ends in id 0.
 */
#include "kestrix/download/engine/netbar_id.h"

#include <vector>

#include "kestrix/common/game_server.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/common/service_query.h"
#include "kestrix/common/settings.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/engine/netbar_reply.h"
#include "platform/ini.h"

namespace kcore {

namespace {

// The 40-byte package header plus one u32 of body.
constexpr size_t kRequestBytes = 44;

int connectSeconds() {
  // The connect call takes whole seconds, so the time is rounded up: 2000 ms gives 2, 2001 ms
  // gives 3, and 0 becomes 1.
  const uint32_t ms = downloadTiming().netbar_connect_ms;
  return int(ms == 0 ? 1 : (ms + 999) / 1000);
}

}  // namespace

bool FetchNetbarIdFrom(const std::string& host, uint16_t port, std::string& value) {
  kestrix::TcpSocket socket = kestrix::ConnectTcp(host, port, connectSeconds());
  if (socket == kestrix::kInvalidSocket) return false;

  uint8_t request[kRequestBytes];
  kestrix::CPkgHelper package(request, sizeof request, kestrix::CMD_KSVR_PUBL_GETTOPTIONALL,
                              kestrix::PkgSubCommand(kestrix::CMD_KSVR_PUBL_GETTOPTIONALL));
  package.setMagic(kestrix::kPkgMagicRyv, kestrix::kPkgVersionRyv);
  package.PushU32(0);
  // Zero-filled, because the reader below gets the size of the whole buffer and not a count of
  // received bytes.
  std::vector<uint8_t> reply(kNetbarReplyCapacity);
  const int rc = kestrix::SendAndReceivePackage(socket, package.data(), int(package.length()), reply.data(),
                                                int(reply.size()));
  // Closed before the result is looked at, so the failure path releases the socket too.
  kestrix::CloseTcp(socket);
  if (rc != 0) {
    kxlog()->error("get netbarid fail,net err");
    return false;
  }
  NetbarReply read = ReadNetbarReply(reply.data(), reply.size());
  switch (read.status) {
    case NetbarReplyStatus::Found:
      value = std::move(read.value);
      return true;
    case NetbarReplyStatus::NoKey:
      return false;
    case NetbarReplyStatus::BadStatus:
    case NetbarReplyStatus::BadLength:
    case NetbarReplyStatus::BadBody:
      // The three causes share one error line; only this debug line tells them apart.
      kxlog()->debug("netbar reply refused: {}", read.detail);
      kxlog()->error("get netbarid fail,status err");
      return false;
  }
  return false;
}

bool FetchNetbarId(std::string& value) {
  // Checked first, so a PC without the service does not sit through the connect time-out.
  if (QueryServiceState(kGameServerService) == 0) return false;
  return FetchNetbarIdFrom(GetGameServerIp(), kGameMenuPort, value);
}

uint32_t FetchAndKeepNetbarId() {
  std::string text;
  if (!FetchNetbarId(text)) return 0;
  uint32_t id = 0;
  if (!ParseNetbarId(text, id)) {
    kxlog()->warn("netbarid of the game-menu server is no decimal number ({} bytes), not kept", text.size());
    return 0;
  }
  const std::string path = ConfigIniPath();
  // A failed write is only logged and the id is still used for this run. The text is stored as
  // received: "007" keeps its zeros while the id is 7.
  if (const uint32_t rc = platform::writeProfileString("config", "netbarid", text, path); rc != 0)
    kxlog()->error("write config key netbarid to {} failed: {}", path, rc);
  return id;
}

}  // namespace kcore
