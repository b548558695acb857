/*
 * Derives a report name from the program's file name and installs the platform's crash handler
 * with it; a failure is logged and handed back.
 */
#include "kestrix/common/crash_dump.h"

#include "kestrix/common/log.h"
#include "platform/crash_handler.h"
#include "platform/paths.h"
#include "platform/win_error.h"

std::string CrashDumpName() {
  if (platform::programPath().empty()) return "Crash";
  std::string name = platform::programName();
  const auto dot = name.rfind('.');
  // Only the last extension is cut: "a.b.exe" gives "a.b". A leading dot is kept, so the name
  // never becomes empty here.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

uint32_t InstallCrashDump() {
  const std::string dir = platform::joinPath(platform::dataDir(), "Dump");
  const uint32_t rc = platform::installCrashHandler(dir, CrashDumpName());
  if (rc != 0) kxlog()->error("install crash report into {} failed: {} {}", dir, rc, platform::winErrorText(rc));
  return rc;
}
