// Until the main window is part of the program, a hidden window with the window's doors and
// exit lines stands in for it.
#include "kestrix/ui/app/program/window_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>

#include "kestrix/common/log.h"
#include "kestrix/ui/doors/window_doors.h"

namespace {
int gSignalPipe[2] = {-1, -1};
void OnSignal(int signal) {
  const char c = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}
}  // namespace

int RunMainWindow(const kestrix::InstanceClaim& claim) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) kxlog()->error("signal pipe not made");
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  int code = 0;
  {
    QMainWindow window;
    KestrixDoors doors(claim);
    doors.Open(window, [] { return false; });
    kxlog()->info("=========================start=========================");
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
      char c = 0;
      while (::read(gSignalPipe[0], &c, 1) == 1) kxlog()->info("signal {}: exit", static_cast<int>(c));
      kxlog()->info("Close app from menu");
      QApplication::quit();
    });
    code = QApplication::exec();
    doors.Close();
  }
  kxlog()->info("main window destroyed");
  return code;
}
