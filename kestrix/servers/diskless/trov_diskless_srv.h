// TrovDisklessSrv: the client of the café's diskless server (the outside service "trovserver64").
// When a game has been downloaded it copies the game's icon into the server's client icon
// folder and, for a first download, marks that folder's "userdisk.ini" and tells the server,
// at most once per notify interval.
//
// Contract of NotifyIconUpdate(gid, folder, firstDownload):
//  - `folder` is the game folder in its stored form ("D:\mydepot\8006\"); the drive map
//    translates it only for the file calls. "<gid>.ico" in it missing (or a folder the map
//    cannot translate): nothing is copied, written or sent (NoIcon).
//  - The icon folder is "client/local_icon" under the folder of the program the "trovserver64"
//    record names. No readable record: nothing is copied, written or sent, one log line
//    (NoServer). The folder is made with its parents; the icon copied over an existing one.
//  - Not a first download: done (Copied). Else [config] status=0 goes into the icon folder's
//    "userdisk.ini" (its other keys kept). Then, unless this is the first notification of the
//    object, a notification less than notifyIntervalNs after the last one is left out (Marked).
//    The test and the new time stamp are one step under one lock: of two callers at once only
//    one notifies. The time stamp moves even when the notification then fails.
//  - The notification: a connect to notifyIp:notifyPort, a header-only CMD_DISK_ICON_NOTIFY
//    ("ryv."/257, sub-command 4) and a reply of up to 40 bytes that is not examined; a failed
//    connect logs "notify update disk fail,server err={}" (NotifyFailed), else Notified.
//  - Copy and INI failures are logged; the call goes on as if they had worked.
//
// Thread-safety: NotifyIconUpdate may be called from any number of threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/drive_map.h"

namespace kestrix {

inline constexpr const char* kDisklessServerService = "trovserver64";

// Where the diskless server listens and how often it may be told; scripts shorten the waits
// through [servers] of the timing file (diskless_notify_interval_ms, transport_wait_ms,
// transport_quiet_waits).
struct DisklessSettings {
  std::string notifyIp = "127.0.0.1";
  uint16_t notifyPort = 11501;
  int connectSeconds = 2;
  int64_t notifyIntervalNs = 30'000'000'000;
  int transportWaitMs = 3000;
  int transportQuietWaits = 10;
  std::function<int64_t()> steadyNowNs;           // empty: the steady clock
  std::function<platform::DriveMap()> driveMap;   // empty: [drives] of config.ini, read per call

  static DisklessSettings FromTimingFile();
  int64_t Now() const;
  platform::DriveMap Drives() const;
};

enum class IconNotifyResult { NoIcon, NoServer, Copied, Marked, Notified, NotifyFailed };

class TrovDisklessSrv {
 public:
  explicit TrovDisklessSrv(DisklessSettings settings = DisklessSettings::FromTimingFile());

  IconNotifyResult NotifyIconUpdate(uint32_t gid, const std::u16string& folder, bool firstDownload);

 private:
  // Whether a notification goes out now; moves the time stamp when it does.
  bool TakeNotifyTurn();
  IconNotifyResult Notify();

  const DisklessSettings settings_;
  std::mutex mutex_;
  bool first_ = true;
  int64_t lastNotifyNs_;
};

}  // namespace kestrix
