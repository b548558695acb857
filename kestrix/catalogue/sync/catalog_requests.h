// The two requests of the catalogue sync to the cloud catalogue service, each over two
// transports: the version check (POST "version=<stored>" to [config] szUrl, answered with
// "flag=..&file=..&version=..") and the download of the catalogue archive
// (GET <Plurl><fileName>?version=<n>). The libcurl functions ("WinHttp") serve refreshtype 0,
// the plain-HTTP functions ("Httplib") every other value.
//
// Contract:
//  - CheckVersion*: Download when the catalogue is to be downloaded. The reply's flag 1 means
//    up to date (Current); flag 1702390132 ("exit") means this program is too old: the fatal
//    notice is told once, exitRequested is set and the answer is Exit; any other flag takes
//    "file" as the new fileName and, when "version" is present and not empty, as offeredVersion;
//    the answer is then Download when storedVersion differs from offeredVersion, or, without a
//    "version" field, when the flag is 2. Everything else (no reply, no "flag=", a flag that is
//    no number, a version that is no number) is Failed, after its log line. The Download/not
//    Download split is the whole contract of the original boolean; the other three values only
//    let callers tell an up-to-date catalogue from an unreachable service.
//  - DownloadListWinHttp: up to two attempts (the first with offeredVersion, or the current
//    time when that is below 1; the second with the current time). An attempt needs status 200
//    and a Content-Length of at most kMaxCurlListBytes; it stops when the quit event is set,
//    also while the server sends nothing. Failures append their line to the message list
//    (none for a quit). The body is returned in `out`.
//  - DownloadListHttplib: one GET with the first attempt's URL; true only for status 200. It
//    also stops when the quit event is set (no message).
// Thread-safety: one state is used by one thread (the sync thread); addMessage and the fatal
// notice must be safe to call from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestrix/catalogue/sync/fatal_notice.h"
#include "kestrix/common/http/winhttp_transfer.h"
#include "platform/event.h"

namespace kestrix {

inline constexpr int kVersionFlagCurrent = 1;
inline constexpr int kVersionFlagDownload = 2;
inline constexpr int kVersionFlagExit = 1702390132;  // "exit" read as a big-endian number
inline constexpr int64_t kMaxCurlListBytes = 0xFFFFF;
inline constexpr char kDefaultCatalogueFileName[] = "game_info_list.zip";
inline constexpr char kUpgradeText[] = "软件版本需要升级";
inline constexpr char kUpgradeCaption[] = "软件版本";

// Time-outs of the libcurl transport (the plain-HTTP client keeps its own defaults).
struct CatalogRequestTimeouts {
  int checkMs = 30000;  // each of name resolution, connect, send and receive of the check
  http::timeouts_t download{30000, 30000, 60000, 60000};
};

struct CatalogRequestState {
  int64_t storedVersion = 0;   // version last merged; read by the check
  int64_t offeredVersion = 0;  // version named by the last check reply
  std::string fileName = kDefaultCatalogueFileName;
  std::shared_ptr<platform::Event> quitEvent;        // may be null (never quits)
  std::function<void(std::string)> addMessage;       // may be empty
  std::shared_ptr<IFatalNotice> fatalNotice;         // may be null: the exit flag is only logged
  bool exitRequested = false;
  CatalogRequestTimeouts timeouts;
};

enum class VersionCheck { Download, Current, Failed, Exit };

VersionCheck CheckVersionHttplib(CatalogRequestState& state);
VersionCheck CheckVersionWinHttp(CatalogRequestState& state);
bool DownloadListWinHttp(CatalogRequestState& state, std::string& out);
bool DownloadListHttplib(CatalogRequestState& state, std::string& out);

}  // namespace kestrix
