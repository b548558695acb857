#include "kestrix/ui/app/program/window_step.h"

#include <memory>

#include <QApplication>

#include "kestrix/common/log.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/program_doors.h"
#include "kestrix/ui/window/termination_signals.h"

int RunMainWindow(const kestrix::InstanceClaim& claim) {
  WindowServices services = ProgramWindowServices();
  services.doors = MakeProgramDoors(claim);
  auto window = std::make_unique<CravendockDlg>(std::move(services));
  TerminationSignals termination([&window](int) { window->Exit(); });
  int code = 0;
  if (window->Init())
    code = QApplication::exec();
  else
    kxlog()->error("the main window could not be initialised; the program ends");
  window.reset();
  kxlog()->info("main window destroyed");
  return code;
}
