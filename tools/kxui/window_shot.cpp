// The main window in kxui: a still of it (placeholder pages, nothing started) and "show window",
// which runs the whole window over the data folder as the program does: the catalogue sync, the
// command server (on any free port, so it runs beside a program holding 34567), the
// external-table sync and the timers, each outside step in the log. SIGTERM or SIGINT (or the
// tray's "退出") runs the exit sequence; the process then ends through the ordered end of the
// process objects. Like the program it holds the single instance: a second "show window" of the
// same user asks the first to show its window and ends with 0. KXUI_RUNNING_TASKS=N stands in for
// N running download tasks (the pages, which run them, are not plugged in yet).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/doors/single_instance.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/program_doors.h"
#include "kestrix/ui/window/termination_signals.h"
#include "tools/kxui/shots.h"

std::unique_ptr<QWidget> MakeWindowShot() {
  auto window = std::make_unique<CravendockDlg>(WindowServices{});
  window->Init();
  return window;
}

int RunWindow() {
  QApplication::setApplicationName("kestrix");
  kestrix::InstanceClaim claim;
  if (kestrix::ClaimInstance(claim) == kestrix::InstanceRole::Second) {
    std::printf("kestrix already runs; it was asked to show its window\n");
    return 0;
  }
  WindowServices services = ProgramWindowServices(0);
  services.doors = MakeProgramDoors(claim);
  if (const char* running = std::getenv("KXUI_RUNNING_TASKS"))
    services.runningTaskCount = [n = std::atoi(running)] { return n; };
  auto window = std::make_unique<CravendockDlg>(std::move(services));
  TerminationSignals termination([&window](int) { window->Exit(); });
  if (!window->Init()) kxlog()->error("the main window could not be initialised");
  const int code = QApplication::exec();
  window.reset();
  kxlog()->info("main window destroyed");
  kestrix::EndProcess(code);
}
