#include "kestrix/ui/settings/ui_invoker.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QThread>

#include "kestrix/download/base/settings_dialog_hook.h"
#include "kestrix/ui/settings/ravendock_config.h"
#include "kestrix/ui/shell/prompter.h"

namespace {

// Guards gInstance; a caller posts its call while holding it, and the destructor clears the
// pointer under it, so no call is ever posted to an invoker that is being destroyed.
std::mutex gMutex;
UiInvoker* gInstance = nullptr;
std::atomic<int> gPosted{0};

struct CallState {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int result = -1;

  void Finish(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (finished) return;
    result = value;
    finished = true;
    done.notify_all();
  }
};

// Owned only by the queued call. Qt destroys a call it never runs (its receiver went, or the
// application ended) and with it this ticket, which releases the waiting caller.
struct CallTicket {
  std::shared_ptr<CallState> state;
  ~CallTicket() {
    if (state) state->Finish(-1);
  }
};

int RunHere() {
  RavendockConfig dialog;
  return Prompter().RunDialog(dialog);
}

}  // namespace

UiInvoker::UiInvoker(QObject* parent) : QObject(parent) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gInstance = this;
  }
  kcore::SetSettingsDialogHook(&UiInvoker::RunSettingsDialog);
}

UiInvoker::~UiInvoker() {
  bool wasTarget = false;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gInstance == this) {
      gInstance = nullptr;
      wasTarget = true;
    }
  }
  if (wasTarget) kcore::SetSettingsDialogHook({});
  // ~QObject then drops the calls still queued here, which releases their callers.
}

int UiInvoker::RunSettingsDialog() {
  auto state = std::make_shared<CallState>();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInstance) return -1;
    if (QThread::currentThread() != gInstance->thread()) {
      auto ticket = std::make_shared<CallTicket>();
      ticket->state = state;
      QMetaObject::invokeMethod(
          gInstance,
          [ticket] {
            // Qt's event queue hands the call over through its own locks, which the thread
            // checker cannot see; taking the lock the poster held orders the hand-over for it.
            { std::lock_guard<std::mutex> handOver(gMutex); }
            ticket->state->Finish(RunHere());
          },
          Qt::QueuedConnection);
      ++gPosted;
    } else {
      state.reset();
    }
  }
  if (!state) return RunHere();  // on the window thread itself
  std::unique_lock<std::mutex> lock(state->mutex);
  state->done.wait(lock, [&] { return state->finished; });
  return state->result;
}

int UiInvoker::PostedCalls() { return gPosted.load(); }
