#include "kestrix/common/doors/single_instance.h"

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/log.h"
#include "platform/win_error.h"

namespace kestrix {

InstanceRole ClaimInstance(InstanceClaim& claim, const InstancePaths& paths) {
  claim.lock_.reset();
  claim.paths_ = paths;
  uint32_t rc = platform::kErrorSuccess;
  if (claim.paths_.lockFile.empty()) rc = DoorPath(kInstanceLockFile, claim.paths_.lockFile);
  if (rc == platform::kErrorSuccess && claim.paths_.activationSocket.empty())
    rc = DoorPath(kActivationSocketFile, claim.paths_.activationSocket);
  if (rc == platform::kErrorSuccess) rc = platform::LockFile::tryAcquire(claim.paths_.lockFile, claim.lock_);
  if (rc == platform::kErrorSharingViolation) {
    // A second start tells the first and leaves; it writes nothing, not even a log line.
    SendActivate(claim.paths_.activationSocket);
    return InstanceRole::Second;
  }
  if (rc != platform::kErrorSuccess) {
    kxlog()->error("single instance lock {} not taken, error {}; running without it", claim.paths_.lockFile, rc);
    return InstanceRole::First;
  }
  std::string text(kInstanceName);
  text += '\n';
  if (const uint32_t written = claim.lock_.record(text))
    kxlog()->warn("single instance name not written to {}, error {}", claim.paths_.lockFile, written);
  return InstanceRole::First;
}

uint32_t SendActivate(const std::string& socketPath) {
  platform::LocalDatagram client;
  if (const uint32_t rc = platform::LocalDatagram::openClient(client, false)) return rc;
  return client.sendTo(socketPath, kActivateMessage.data(), kActivateMessage.size());
}

uint32_t ActivationEndpoint::Open(ActivationEndpoint& out, const InstanceClaim& claim) {
  if (!claim.holdsLock()) return platform::kErrorAccessDenied;
  return DoorSocket::Bind(claim.paths().activationSocket, out.door_);
}

size_t ActivationEndpoint::TakeActivations() {
  size_t count = 0;
  door_.Drain([&](const uint8_t* data, size_t size, const platform::Datagram&) {
    if (std::string_view(reinterpret_cast<const char*>(data), size) == kActivateMessage) ++count;
  });
  return count;
}

}  // namespace kestrix
