// The program's own update package (game 8049) brings the updater "tarnelupdate". It arrives
// from peers, named by a catalogue fetched without authentication, so it is started only when
// the publisher's signature vouches for it: "tarnelupdate.sig" beside it holds the 64-byte
// Ed25519 signature of the program file under the public key of the build setting
// KX_UPDATE_PUBLIC_KEY (the tree carries a test key only).
//
// Contract of LaunchSelfUpdate(folder): folder is the package's folder on disk.
//  - No regular file "tarnelupdate" (a folder or a link counts as none): NoProgram, nothing run.
//  - No signature file, or one that is not exactly 64 bytes: NoSignature; a program larger than
//    kMaxUpdateProgramBytes or unreadable, or a signature that does not verify: BadSignature.
//    Nothing is run; `why` says which.
//  - Verified: the execute bits follow the read bits, the program is started detached (its own
//    session, not waited for) with its full path as its only argument: Started, or NotStarted
//    with the spawn's code in `why`.
// VerifyUpdateSignature checks one signature against the key in use; SetUpdatePublicKeyForTest
// replaces that key (nullopt: the build's again).
//
// Thread-safety: LaunchSelfUpdate and VerifyUpdateSignature are safe from any thread; set the
// test key while no launch runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kcore {

inline constexpr uint32_t kSelfUpdateGameId = 8049;
inline constexpr const char* kUpdateProgramName = "tarnelupdate";
inline constexpr const char* kUpdateSignatureName = "tarnelupdate.sig";
inline constexpr uint64_t kMaxUpdateProgramBytes = 256ull << 20;

enum class UpdateLaunch { Started, NoProgram, NoSignature, BadSignature, NotStarted };

struct UpdateLaunchResult {
  UpdateLaunch outcome = UpdateLaunch::NoProgram;
  std::string why;
};

using UpdatePublicKey = std::array<uint8_t, 32>;

UpdateLaunchResult LaunchSelfUpdate(const std::string& folder);
bool VerifyUpdateSignature(std::string_view data, std::string_view signature);
void SetUpdatePublicKeyForTest(std::optional<UpdatePublicKey> key);

}  // namespace kcore
