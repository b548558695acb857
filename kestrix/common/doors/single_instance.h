// One running kestrix per user, and the way a second start hands over to the first.
//
// Contract:
//  - ClaimInstance(claim, paths): takes the instance lock (kInstanceLockFile in the runtime
//    folder: an exclusive flock held for the life of `claim`, freed by the kernel when the
//    process ends in any way) and writes kInstanceName into it: First.
//    When another process holds the lock: posts ACTIVATE to the first instance's activation
//    door and returns Second, having written nothing (no file, no log line); a first
//    instance that does not listen yet (still starting) simply is not told.
//    When the lock cannot be taken at all (no runtime folder, say): logs it and returns First
//    without holding the lock; such an instance opens no doors.
//  - ActivationEndpoint::Open(out, claim): the activation door (kActivationSocketFile); only
//    while claim holds the lock (5 otherwise), since it replaces whatever socket a crashed
//    instance left. Open it once the main window exists.
//  - TakeActivations(): reads the pending datagrams (at most 64) and returns how many were an
//    ACTIVATE (exactly the 8 bytes "ACTIVATE") from an admitted sender.
//  - SendActivate(path): posts ACTIVATE; 0, or 2 when nobody listens there.
//  - InstancePaths: where the lock and the door are; empty fields mean the runtime folder's.
//  - Pictures of the pages (builds with test hooks only): after AcceptShots(), the activation
//    door also reads "SHOT <absolute folder>" (kShotMessagePrefix, at most kMaxShotFolder bytes
//    of folder) from an admitted sender that can be answered; TakeActivations(&shots) hands
//    them over and ReplyShot answers each ("SHOT <pages>", or "SHOT ERROR <text>").
//    RequestShot(path, folder, timeoutMs, reply) is the asking side: 0 with the answer's text
//    after the prefix in reply, 2 when nobody listens, 258 when no answer came in time.
//
// Thread-safety: one object belongs to one thread; the functions are safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/common/doors/door_socket.h"
#include "platform/lock_file.h"

namespace kestrix {

inline constexpr std::string_view kActivateMessage = "ACTIVATE";
inline constexpr std::string_view kShotMessagePrefix = "SHOT ";
inline constexpr size_t kMaxShotFolder = 4096;

struct ShotRequest {
  std::string folder;
  platform::Datagram from;
};

struct InstancePaths {
  std::string lockFile;
  std::string activationSocket;
};

enum class InstanceRole { First, Second };

class InstanceClaim {
 public:
  bool holdsLock() const { return lock_.held(); }
  const InstancePaths& paths() const { return paths_; }
  void release() { lock_.reset(); }

 private:
  friend InstanceRole ClaimInstance(InstanceClaim& claim, const InstancePaths& paths);
  platform::LockFile lock_;
  InstancePaths paths_;
};

InstanceRole ClaimInstance(InstanceClaim& claim, const InstancePaths& paths = {});
uint32_t SendActivate(const std::string& socketPath);
uint32_t RequestShot(const std::string& socketPath, const std::string& folder, uint32_t timeoutMs, std::string& reply);

class ActivationEndpoint {
 public:
  static uint32_t Open(ActivationEndpoint& out, const InstanceClaim& claim);

  int fd() const { return door_.fd(); }
  DoorSocket& door() { return door_; }
  void AcceptShots();
  size_t TakeActivations(std::vector<ShotRequest>* shots = nullptr);
  uint32_t ReplyShot(const ShotRequest& to, std::string_view text);

 private:
  DoorSocket door_;
  bool shots_ = false;
};

}  // namespace kestrix
