/*
 * Turns a signal into an ordinary call on the UI thread by way of a pipe. The handler can reach
 * only globals, so the pipe and the saved handlers are process-wide and gTaken admits one owner.
 */
#include "kestrix/ui/window/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <QSocketNotifier>

#include "kestrix/common/log.h"

namespace {

int gPipe[2] = {-1, -1};
std::atomic<bool> gTaken{false};
struct sigaction gPrevious[2];
constexpr int kSignals[2] = {SIGTERM, SIGINT};

void onSignal(int signal) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);  // a full pipe already holds a request
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  if (gTaken.exchange(true)) {
    kxlog()->error("termination signals already taken by another handler");
    return;
  }
  if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    kxlog()->error("termination signals: pipe failed: {}", std::strerror(errno));
    // Gives the claim back so that a later object can try again.
    gTaken = false;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    unsigned char byte = 0;
    // Drains the pipe: two signals before one wake-up give two calls. The non-blocking read ends
    // the loop when it is empty.
    while (read(gPipe[0], &byte, 1) == 1) {
      kxlog()->info("signal {}: exit", int(byte));
      if (onSignal_) onSignal_(byte);
    }
  });
  struct sigaction action {};
  action.sa_handler = ::onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
  installed_ = true;
}

TerminationSignals::~TerminationSignals() {
  // An object that failed to install must not touch the owner's handlers or pipe.
  if (!installed_) return;
  // Handlers go back first, so no new signal writes to a closed descriptor.
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  notifier_.reset();
  close(gPipe[0]);
  close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
  gTaken = false;
}
