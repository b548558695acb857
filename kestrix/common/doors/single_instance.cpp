/*
 * Decides through a lock file which process is first, and carries short text messages to that
 * process over a local datagram socket. ClaimInstance must have taken the lock before
 * ActivationEndpoint::Open will bind the socket. TakeActivations then empties it, counting
 * activations and handing out picture requests, which keep the sender's address because ReplyShot
 * needs it. SendActivate posts and leaves, while RequestShot stays for the answer.
 */
#include "kestrix/common/doors/single_instance.h"

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/log.h"
#include "platform/win_error.h"

namespace kestrix {

InstanceRole ClaimInstance(InstanceClaim& claim, const InstancePaths& paths) {
  claim.lock_.reset();
  claim.paths_ = paths;
  uint32_t rc = platform::kErrorSuccess;
  // Defaults go into the claim's own copy, so paths() later gives the paths really used. A failed
  // lookup skips the lock attempt and ends in the error branch below.
  if (claim.paths_.lockFile.empty()) rc = DoorPath(kInstanceLockFile, claim.paths_.lockFile);
  if (rc == platform::kErrorSuccess && claim.paths_.activationSocket.empty())
    rc = DoorPath(kActivationSocketFile, claim.paths_.activationSocket);
  if (rc == platform::kErrorSuccess) rc = platform::LockFile::tryAcquire(claim.paths_.lockFile, claim.lock_);
  if (rc == platform::kErrorSharingViolation) {
    // A second start tells the first and leaves; it writes nothing, not even a log line.
    SendActivate(claim.paths_.activationSocket);
    return InstanceRole::Second;
  }
  // The role is First but holdsLock() stays false, so ActivationEndpoint::Open will refuse this
  // claim.
  if (rc != platform::kErrorSuccess) {
    kxlog()->error("single instance lock {} not taken, error {}; running without it", claim.paths_.lockFile, rc);
    return InstanceRole::First;
  }
  std::string text(kInstanceName);
  text += '\n';
  // The lock is already held here, so a failed write costs only the text in the file, not the
  // role.
  if (const uint32_t written = claim.lock_.record(text))
    kxlog()->warn("single instance name not written to {}, error {}", claim.paths_.lockFile, written);
  return InstanceRole::First;
}

uint32_t SendActivate(const std::string& socketPath) {
  platform::LocalDatagram client;
  // ACTIVATE gets no answer, so the client is opened without an address of its own.
  if (const uint32_t rc = platform::LocalDatagram::openClient(client, false)) return rc;
  return client.sendTo(socketPath, kActivateMessage.data(), kActivateMessage.size());
}

uint32_t ActivationEndpoint::Open(ActivationEndpoint& out, const InstanceClaim& claim) {
  if (!claim.holdsLock()) return platform::kErrorAccessDenied;
  return DoorSocket::Bind(claim.paths().activationSocket, out.door_);
}

void ActivationEndpoint::AcceptShots() {
  shots_ = true;
  // Room for the longest request: 5 prefix bytes plus 4096 of folder, 4101 in all.
  door_.maxDatagram = kShotMessagePrefix.size() + kMaxShotFolder;
}

size_t ActivationEndpoint::TakeActivations(std::vector<ShotRequest>* shots) {
  size_t count = 0;
  door_.Drain([&](const uint8_t* data, size_t size, const platform::Datagram& from) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text == kActivateMessage) {
      ++count;
      return;
    }
    if (!shots_ || !shots || !text.starts_with(kShotMessagePrefix) || !from.answerable()) return;
    const std::string_view folder = text.substr(kShotMessagePrefix.size());
    // A string_view can carry a NUL in its middle, where a C path call would stop reading. A
    // refused request gets no reply.
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) {
      kxlog()->warn("activation door: a picture request without an absolute folder refused");
      return;
    }
    // The folder is copied because text only views bytes lent to this callback.
    shots->push_back({std::string(folder), from});
  });
  return count;
}

uint32_t ActivationEndpoint::ReplyShot(const ShotRequest& to, std::string_view text) {
  std::string message(kShotMessagePrefix);
  message += text;
  return door_.socket().reply(to.from, message.data(), message.size());
}

uint32_t RequestShot(const std::string& socketPath, const std::string& folder, uint32_t timeoutMs, std::string& reply) {
  if (folder.size() > kMaxShotFolder) return platform::kErrorFilenameExceedRange;
  platform::LocalDatagram client;
  if (const uint32_t rc = platform::LocalDatagram::openClient(client)) return rc;
  std::string message(kShotMessagePrefix);
  message += folder;
  if (const uint32_t rc = client.sendTo(socketPath, message.data(), message.size())) return rc;
  for (;;) {
    if (const uint32_t rc = client.waitReadable(timeoutMs)) return rc;
    char buffer[512];
    platform::Datagram d;
    if (client.receive(buffer, sizeof buffer - 1, d) != 0) continue;
    const std::string_view text(buffer, d.size);
    // "SHOT 3" leaves "3" in reply; a datagram without the prefix is skipped and the wait goes on.
    if (!text.starts_with(kShotMessagePrefix)) continue;
    reply = text.substr(kShotMessagePrefix.size());
    return platform::kErrorSuccess;
  }
}

}  // namespace kestrix
