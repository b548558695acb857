#include "kestrix/ui/window/run_window.h"

#include <memory>
#include <utility>

#include <QApplication>

#include "kestrix/common/log.h"
#include "kestrix/ui/settings/ui_invoker.h"
#include "kestrix/ui/window/main_window.h"
#include "kestrix/ui/window/termination_signals.h"

int RunWindowUntilExit(WindowServices services) {
  auto invoker = std::make_unique<UiInvoker>();
  auto window = std::make_unique<CravendockDlg>(std::move(services));
  TerminationSignals termination([&window](int) { window->Exit(); });
  int code = 0;
  if (window->Init())
    code = QApplication::exec();
  else
    kxlog()->error("the main window could not be initialised; the program ends");
  // Before the window goes: the download task manager's dispatch thread may wait on a dialog
  // call that the ended loop will never run; removing the hook releases it.
  invoker.reset();
  window.reset();
  kxlog()->info("main window destroyed");
  return code;
}
