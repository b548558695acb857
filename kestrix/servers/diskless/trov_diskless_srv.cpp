/*
 * Carries one icon update through a chain of steps, several of which can end it with a result of
 * their own: find the icon, find the server's folder, copy, mark, take a turn, send. The file work
 * runs without a lock. Threads share just the first_ flag and the time stamp, which TakeNotifyTurn
 * guards. Notify then uses a socket and buffer of its own outside that lock, so a slow server
 * delays the caller that won the turn and not the others.
 */
#include "kestrix/servers/diskless/trov_diskless_srv.h"

#include <cerrno>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "kestrix/common/log.h"
#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_header.h"
#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/common/net/tcp_transport.h"
#include "kestrix/common/service_query.h"
#include "kestrix/common/settings.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "platform/timing_file.h"
#include "platform/win_error.h"

namespace kestrix {

namespace fs = std::filesystem;

DisklessSettings DisklessSettings::FromTimingFile() {
  DisklessSettings s;
  const uint32_t intervalMs =
      platform::timingValue("servers", "diskless_notify_interval_ms", uint32_t(s.notifyIntervalNs / 1'000'000));
  // Widened before the multiplication: the default 30000 ms becomes 30,000,000,000 ns, which does
  // not fit in 32 bits.
  s.notifyIntervalNs = int64_t(intervalMs) * 1'000'000;
  s.transportWaitMs = int(platform::timingValue("servers", "transport_wait_ms", uint32_t(s.transportWaitMs)));
  s.transportQuietWaits =
      int(platform::timingValue("servers", "transport_quiet_waits", uint32_t(s.transportQuietWaits)));
  return s;
}

// A steady clock, so setting the system time neither stretches nor shortens the interval.
int64_t DisklessSettings::Now() const {
  if (steadyNowNs) return steadyNowNs();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

platform::DriveMap DisklessSettings::Drives() const {
  return driveMap ? driveMap() : platform::DriveMap::fromConfig(ConfigIniPath());
}

// settings_ is declared before lastNotifyNs_ and so is initialised first; swapping the two members
// would make Now() read settings that do not exist yet.
TrovDisklessSrv::TrovDisklessSrv(DisklessSettings settings)
    : settings_(std::move(settings)), lastNotifyNs_(settings_.Now()) {}

IconNotifyResult TrovDisklessSrv::NotifyIconUpdate(uint32_t gid, const std::u16string& folder, bool firstDownload) {
  const std::string iconName = fmt::format("{}.ico", gid);
  // The name is appended without a separator, so `folder` must end in a backslash:
  // "D:\mydepot\8006\" gives "D:\mydepot\8006\8006.ico".
  const platform::DriveMap::Translation source =
      settings_.Drives().toLocal(platform::utf16ToUtf8(folder) + iconName);
  std::error_code ec;
  if (source.error != 0) {
    kxlog()->warn("icon of game {} not found: {}", gid, source.message);
    return IconNotifyResult::NoIcon;
  }
  // With the error code the test does not throw; a path that cannot be examined counts as a
  // missing icon.
  if (!fs::exists(source.path, ec)) return IconNotifyResult::NoIcon;

  std::string program;
  const std::string serverFolder =
      QueryServiceBinaryPath(kDisklessServerService, program) > 0 ? ServiceProgramFolder(program) : std::string();
  if (serverFolder.empty()) {
    kxlog()->warn("diskless server not found, icon of game {} not copied", gid);
    return IconNotifyResult::NoServer;
  }
  // Joined without a slash, since the program folder already ends in one.
  const std::string iconFolder = serverFolder + "client/local_icon";
  fs::create_directories(iconFolder, ec);
  if (ec) kxlog()->warn("create icon folder {} failed: {}", iconFolder, ec.message());
  fs::copy_file(source.path, iconFolder + "/" + iconName, fs::copy_options::overwrite_existing, ec);
  if (ec) kxlog()->warn("copy icon of game {} failed: {}", gid, ec.message());
  if (!firstDownload) return IconNotifyResult::Copied;

  const std::string userDisk = iconFolder + "/userdisk.ini";
  if (const uint32_t rc = platform::writeProfileString("config", "status", "0", userDisk))
    kxlog()->warn("write {} failed: {}", userDisk, rc);
  // Comes after the write, so the mark is already in place when the server is told.
  if (!TakeNotifyTurn()) return IconNotifyResult::Marked;
  return Notify();
}

bool TrovDisklessSrv::TakeNotifyTurn() {
  // Read before the lock, so a caller that waited can hold an older time than the stamp. The
  // difference is then negative, which counts as inside the interval.
  const int64_t now = settings_.Now();
  std::lock_guard<std::mutex> lock(mutex_);
  // The constructor sets the stamp too, so without first_ a download 1 s after the start would be
  // held back for the 30 s interval.
  if (!first_ && now - lastNotifyNs_ < settings_.notifyIntervalNs) return false;
  first_ = false;
  lastNotifyNs_ = now;
  return true;
}

IconNotifyResult TrovDisklessSrv::Notify() {
  TcpSocket socket = ConnectTcp(settings_.notifyIp, settings_.notifyPort, settings_.connectSeconds);
  if (socket < 0) {
    kxlog()->info("notify update disk fail,server err={}", platform::errnoToWinsock(errno));
    return IconNotifyResult::NotifyFailed;
  }
  // Serves for the request and then for the reply, which overwrites it; the request is no longer
  // needed by then.
  uint8_t package[kPkgHeaderSize];
  CPkgHelper pkg(package, sizeof package, CMD_DISK_ICON_NOTIFY, PkgSubCommand(CMD_DISK_ICON_NOTIFY));
  pkg.setMagic(kPkgMagicRyv, kPkgVersionRyv);
  TransportTiming timing;
  timing.waitMs = settings_.transportWaitMs;
  timing.quietWaits = settings_.transportQuietWaits;
  // The answer tells nothing the client acts on; it is read only to end the exchange cleanly.
  SendAndReceivePackage(socket, package, int(pkg.length()), package, sizeof package, timing);
  CloseTcp(socket);
  // Says that the connect worked, not that an answer came: the outcome of the exchange is ignored.
  return IconNotifyResult::Notified;
}

}  // namespace kestrix
