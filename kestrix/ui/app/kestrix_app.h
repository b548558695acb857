// The life of the program kestrix: its start-up in a fixed order, the main window until the
// administrator chooses Exit, and its ordered end.
//
// Contract of RunKestrix(argc, argv, steps), in this order (dataDir() is "beside the program"):
//   1. crash report installed; the window toolkit started (application name "kestrix", numbers
//      in the "C" locale, the last closed window never ends the program).
//   2. "log/*.log" older than 7 days deleted (PurgeOldLogs).
//   3. the instance lock (kestrix::ClaimInstance): a second start has told the first and
//      returns 0 at once, having written nothing.
//   4. the download-folder guard (IsInDownloadFolder over [drives] of config.ini): a refused
//      folder shows DownloadFolderRefusal() (caption "程序启动", warning) and returns 0.
//   7. the daily log "log/kestrix_YYYY-MM-DD.log" (InstallDailyLog); failing that, logging
//      stays on stderr.
//   8. other "tarnelupdate" processes of this user ended.
//   9. RemoveOldService, then CheckP2pService: false shows its message (caption "程序启动",
//      error icon) and returns 0 without any further step.
//  10. StartP2pService (a failure is logged; the window still comes); SIGPIPE ignored.
//  11. the firewall routines (results ignored) and the line naming the ports to open.
//  12. config.ini: an empty directory of that name removed; no file: the settings dialog
//      (steps.runSettings) before the window, its result ignored; else [config] LogDebug=1
//      turns the log to debug.
//  13. steps.runMainWindow until Exit; its result is the program's.
//  14/15. the firewall profile released, the instance lock released.
// (Steps 5 and 6 set up the toolkit on Windows; the toolkit needs nothing more here.)
// ExitKestrix(code): the process-wide objects ended in their order, protobuf and the log shut
// down, then the process ends (EndProcess: _exit when a thread had to be abandoned).
//
// Thread-safety: main thread only, once.
#pragma once

#include <functional>
#include <string>

namespace kestrix {
class InstanceClaim;
}

struct KestrixSteps {
  // Builds the main window, runs it until Exit and destroys it; returns the loop's code.
  std::function<int(const kestrix::InstanceClaim&)> runMainWindow;
  // Empty: the settings dialog through the prompter.
  std::function<void()> runSettings;
  // Empty: the engine's own (kestrix/download/engine/service_control.h).
  std::function<bool()> removeOldService;
  std::function<bool(std::string&)> checkService;
  std::function<uint32_t()> startService;
};

int RunKestrix(int argc, char** argv, KestrixSteps steps);
[[noreturn]] void ExitKestrix(int code);
