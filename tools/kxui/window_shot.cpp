// The main window in kxui: a still of it (placeholder pages, nothing started) and "show window",
// which runs the whole window over the data folder as the program does: the catalogue sync, the
// command server (on any free port, so it runs beside a program holding 34567), the
// external-table sync and the timers, each outside step in the log. SIGTERM or SIGINT (or the
// tray's "退出") runs the exit sequence; the process then ends through the ordered end of the
// process objects.
#include <memory>

#include <QApplication>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/termination_signals.h"
#include "tools/kxui/shots.h"

std::unique_ptr<QWidget> MakeWindowShot() {
  auto window = std::make_unique<CravendockDlg>(WindowServices{});
  window->Init();
  return window;
}

int RunWindow() {
  QApplication::setApplicationName("kestrix");
  auto window = std::make_unique<CravendockDlg>(ProgramWindowServices(0));
  TerminationSignals termination([&window](int) { window->Exit(); });
  if (!window->Init()) kxlog()->error("the main window could not be initialised");
  const int code = QApplication::exec();
  window.reset();
  kxlog()->info("main window destroyed");
  kestrix::EndProcess(code);
}
