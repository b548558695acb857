/*
 * Carries the program from its first log line to the end of the process. RunKestrix is one
 * straight sequence that returns 0 early for a second instance, a refused folder or a failed
 * engine check, and otherwise returns the window step's code. Members of KestrixSteps that are set
 * replace the built-in service and settings steps, which is how a test can record them.
 * ExitKestrix then takes the code and tears down what outlives RunKestrix.
 */
#include "kestrix/ui/app/kestrix_app.h"

#include <clocale>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <google/protobuf/stubs/common.h>

#include <QApplication>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/crash_dump.h"
#include "kestrix/common/doors/single_instance.h"
#include "kestrix/common/doors/updater_processes.h"
#include "kestrix/common/log.h"
#include "kestrix/download/engine/engine_home.h"
#include "kestrix/download/engine/service_control.h"
#include "kestrix/ui/app/app_log.h"
#include "kestrix/ui/app/config_file.h"
#include "kestrix/ui/app/depot_guard.h"
#include "kestrix/ui/app/firewall.h"
#include "kestrix/ui/app/log_purge.h"
#include "kestrix/ui/settings/ravendock_config.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/qt_chinese.h"
#include "platform/drive_map.h"
#include "platform/paths.h"

namespace {

// Cuts the last extension, so "kestrix.exe" gives "kestrix". A dot in first place is kept, and an
// empty program name falls back to "kestrix". The result becomes the first part of the daily log's
// file name.
std::string AppName() {
  std::string name = platform::programName();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "kestrix" : name;
}

// The codes are dropped and only the flag decides whether the two programs are authorised.
// FirewallIsEnabled leaves it false here, so what remains of this step is the logged note.
void OpenFirewall(FirewallProfile& profile) {
  FirewallOpenProfile(profile);
  bool on = false;
  FirewallIsEnabled(profile, on);
  if (on) {
    FirewallAuthorizeApp(profile, platform::programPath().c_str(), "kestrix.exe");
    const std::string engine = platform::joinPath(platform::dataDir(), kcore::kEngineProgram);
    FirewallAuthorizeApp(profile, engine.c_str(), "swarmelsrv.exe");
  }
  kxlog()->info("{}", FirewallPortsNote());
}

// Which folder stands for each game disk letter, at every start: what the café's servers call
// "D:\mydepot\..." reaches this server only through these.
void LogGameDisks(const platform::DriveMap& drives) {
  bool any = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> folder = drives.folderOf(letter);
    if (!folder) continue;
    any = true;
    std::error_code ec;
    // The error_code form does not throw: a folder that cannot be examined is reported like a
    // missing one.
    if (std::filesystem::is_directory(*folder, ec))
      kxlog()->info("game disk {}: {}", letter, *folder);
    else
      kxlog()->warn("game disk {}: {} is no folder here; games on {} can be neither read nor written", letter, *folder,
                    letter);
  }
  if (!any) kxlog()->warn("config.ini: no game disk in [drives] (for example D=/srv/games/d); no game can be stored");
}

void RunSettingsDialog() {
  RavendockConfig dialog;
  Prompter().RunDialog(dialog);
}

}  // namespace

int RunKestrix(int argc, char** argv, KestrixSteps steps) {
  InstallCrashDump();
  UseStderrLog();
  QApplication::setApplicationName("kestrix");
  // A test brings its own application object.
  std::unique_ptr<QApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
  // The toolkit took the user's locale; sizes and percentages keep the "." of the café's tools.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setQuitOnLastWindowClosed(false);

  const std::string data = platform::dataDir();
  const std::string logDir = platform::joinPath(data, "log");
  const std::string configIni = platform::joinPath(data, "config.ini");
  // Comes before the instance claim, so a second start purges old logs too.
  PurgeOldLogs(logDir, std::time(nullptr));

  // Declared in this scope so that the claim outlives the window step, which receives it by
  // reference.
  kestrix::InstanceClaim claim;
  if (kestrix::ClaimInstance(claim) == kestrix::InstanceRole::Second) return 0;

  // The drive map is needed for the folder guard, before the daily log exists. Its problems are
  // therefore kept in the map and logged only after InstallDailyLog.
  const platform::DriveMap drives = platform::DriveMap::fromConfig(configIni);
  if (IsInDownloadFolder(platform::programDir(), drives)) {
    Prompter().Message(nullptr, QString::fromUtf8(kStartupCaption), QString::fromStdString(DownloadFolderRefusal()),
                       PromptButtons::Ok, PromptIcon::Warning);
    return 0;
  }

  InstallDailyLog(logDir, AppName());
  InstallQtChinese();
  for (const std::string& problem : drives.problems()) kxlog()->warn("config.ini: {}", problem);
  LogGameDisks(drives);

  kestrix::EndUpdaterProcesses();

  steps.removeOldService ? steps.removeOldService() : kcore::RemoveOldService();
  std::string message;
  const bool serviceReady = steps.checkService ? steps.checkService(message) : kcore::CheckP2pService(message);
  if (!serviceReady) {
    Prompter().Message(nullptr, QString::fromUtf8(kStartupCaption), QString::fromStdString(message), PromptButtons::Ok,
                       PromptIcon::Error);
    return 0;
  }
  if (const uint32_t rc = steps.startService ? steps.startService() : kcore::StartP2pService())
    kxlog()->error("transfer service not started, error {}", rc);
  // A send to a closed socket must fail with EPIPE, not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  FirewallProfile firewall;
  OpenFirewall(firewall);

  // The branches exclude each other: once the settings step has run, config.ini is not read again
  // for LogDebug.
  if (PrepareConfigFile(configIni) == ConfigFileState::Missing) {
    steps.runSettings ? steps.runSettings() : RunSettingsDialog();
  } else if (LogDebugWanted(configIni)) {
    SetDebugLogLevel();
    kxlog()->debug("log level debug ([config] LogDebug=1)");
  }

  // Without a window step the start simply ends with 0.
  const int code = steps.runMainWindow ? steps.runMainWindow(claim) : 0;
  firewall.Release();
  return code;
}

// Must be called after RunKestrix has returned: the instance claim, and the QApplication if
// RunKestrix made it, are destroyed by then.
void ExitKestrix(int code) {
  // The process-wide objects end before protobuf and the log go: their ends still log, and the
  // transfer engine's client may still exchange messages while it stops.
  kestrix::ShutdownProcessObjects();
  google::protobuf::ShutdownProtobufLibrary();
  EndLogging();
  kestrix::EndProcess(code);
}
