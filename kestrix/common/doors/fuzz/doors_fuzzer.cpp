// libFuzzer target: any datagram into the doors of a running kestrix, through the same socket
// reads the program makes. Byte 0 picks the door and the sender: bit 0 the updating door (else
// the activation door), bit 1 a sender without an address, bit 2 a sender the credential rule
// refuses, bit 3 a running task; the rest is the datagram. The message readers also get the
// bytes directly. Every reply is read back and must be a well-formed 1135 reply. The activation
// door takes picture requests too: each handed over names an absolute folder and is answered.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/common/doors/single_instance.h"
#include "kestrix/common/doors/updating_endpoint.h"
#include "kestrix/common/doors/updating_query.h"
#include "platform/local_datagram.h"

namespace {

struct Doors {
  Doors() {
    char templ[] = "/tmp/kxfuzz-XXXXXX";
    if (!::mkdtemp(templ)) std::abort();
    dir = templ;
    ::setenv("XDG_RUNTIME_DIR", templ, 1);
    spdlog::set_level(spdlog::level::off);
    if (kestrix::ClaimInstance(claim) != kestrix::InstanceRole::First || !claim.holdsLock()) std::abort();
    if (kestrix::ActivationEndpoint::Open(activation, claim) || kestrix::UpdatingEndpoint::Open(updating)) std::abort();
    activation.AcceptShots();
    updatingPath = dir + "/kestrix.updating.sock";
    for (auto* door : {&activation.door(), &updating.door()})
      door->admit = [this](uid_t) { return admitNext; };
    if (platform::LocalDatagram::openClient(addressed) || platform::LocalDatagram::openClient(unaddressed, false))
      std::abort();
  }
  std::string dir, updatingPath;
  kestrix::InstanceClaim claim;
  kestrix::ActivationEndpoint activation;
  kestrix::UpdatingEndpoint updating;
  platform::LocalDatagram addressed, unaddressed;
  bool admitNext = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Doors* doors = new Doors;
  kestrix::ParseUpdatingRequest(data, size);
  kestrix::ParseUpdatingReply(data, size);
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const bool toUpdating = mode & 1;
  const platform::LocalDatagram& sender = (mode & 2) ? doors->unaddressed : doors->addressed;
  doors->admitNext = !(mode & 4);
  const uint64_t running = (mode & 8) ? 1 : 0;
  const std::string& path = toUpdating ? doors->updatingPath : doors->claim.paths().activationSocket;
  if (sender.sendTo(path, data + 1, size - 1) != 0) return 0;  // too large for a datagram
  if (toUpdating) {
    const size_t sent = doors->updating.ServePending([&] { return running; });
    uint8_t buffer[64];
    platform::Datagram d;
    size_t read = 0;
    while (doors->addressed.receive(buffer, sizeof buffer, d) == 0) {
      const auto reply = kestrix::ParseUpdatingReply(buffer, d.size);
      if (!reply || reply->wParam != 0 || reply->lParam != static_cast<int64_t>(running)) std::abort();
      ++read;
    }
    if (read != sent) std::abort();
  } else {
    std::vector<kestrix::ShotRequest> shots;
    const size_t activations = doors->activation.TakeActivations(&shots);
    if (activations + shots.size() > 1) std::abort();
    for (const auto& shot : shots) {
      if (shot.folder.empty() || shot.folder.front() != '/' || shot.folder.size() > kestrix::kMaxShotFolder ||
          shot.folder.find('\0') != std::string::npos)
        std::abort();
      if (doors->activation.ReplyShot(shot, "0")) std::abort();
    }
    char buffer[64];
    platform::Datagram d;
    size_t read = 0;
    while (doors->addressed.receive(buffer, sizeof buffer, d) == 0) {
      if (std::string_view(buffer, d.size) != "SHOT 0") std::abort();
      ++read;
    }
    if (read != shots.size()) std::abort();
  }
  return 0;
}
