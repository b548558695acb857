#include "kestrix/download/base/thread_ex.h"

#include <atomic>
#include <mutex>
#include <system_error>

#include "kestrix/common/log.h"
#include "kestrix/download/base/download_timing.h"

namespace kcore {

// What one run shares between the controlling thread and the worker thread.
struct ThreadEx::RunState {
  std::shared_ptr<platform::Event> stopEvent;
  uint32_t period = 0;
  std::mutex lock;  // guards the two fields below
  bool done = false;  // the worker has left Run
  std::shared_ptr<void> keepAlive;  // the object's owner, handed over when the thread was abandoned
};

thread_local ThreadEx::RunState* ThreadEx::current_ = nullptr;

namespace {

platform::Thread launchThread(std::function<void()> body) { return platform::Thread(std::move(body), "kcore-worker"); }

std::atomic<ThreadEx::Launcher> gLauncher{nullptr};

}  // namespace

ThreadEx::ThreadEx() : period_(downloadTiming().thread_period_ms) {}

ThreadEx::~ThreadEx() { StopImpl(downloadTiming().thread_destructor_stop_ms, true); }

void ThreadEx::SetLauncherForTest(Launcher launcher) { gLauncher = launcher; }

bool ThreadEx::Start() {
  if (thread_.joinable()) return false;
  auto run = std::make_shared<RunState>();
  run->stopEvent = stopEvent_;
  run->period = period_;
  Launcher launch = gLauncher.load();
  if (!launch) launch = launchThread;
  try {
    thread_ = launch([this, run] { ThreadBody(this, run); });
  } catch (const std::system_error& e) {
    kxlog()->error("worker thread not created: {}", e.what());
    return false;
  }
  if (!thread_.joinable()) {
    kxlog()->error("worker thread not created");
    return false;
  }
  run_ = std::move(run);
  return true;
}

void ThreadEx::ThreadBody(ThreadEx* self, const std::shared_ptr<RunState>& run) {
  current_ = run.get();
  try {
    self->Run();
  } catch (const ThreadAbandoned&) {
    kxlog()->info("abandoned worker thread unwound");
  }
  std::shared_ptr<void> keepAlive;
  {
    std::lock_guard<std::mutex> lock(run->lock);
    run->done = true;
    keepAlive = std::move(run->keepAlive);
  }
  current_ = nullptr;
  // May destroy the object on this thread; nothing after this line touches it.
  keepAlive.reset();
}

bool ThreadEx::Stop(uint32_t timeoutMs) { return StopImpl(timeoutMs, false); }

bool ThreadEx::StopImpl(uint32_t timeoutMs, bool destroying) {
  if (!thread_.joinable()) return false;
  if (stopEvent_) stopEvent_->set();
  bool forced = false;
  if (!thread_.joinFor(timeoutMs)) {
    forced = true;
    bool kept = false;
    if (std::shared_ptr<void> owner = owner_.lock()) {
      std::lock_guard<std::mutex> lock(run_->lock);
      if (!run_->done) {
        run_->keepAlive = std::move(owner);
        kept = true;
      }
    }
    const std::shared_ptr<platform::Event> finished = thread_.finishedEvent();
    thread_.abandon();
    if (destroying && !kept) {
      // The object goes away now; a thread still inside it would read freed memory. Its gate is
      // closed, so it unwinds at its next side effect.
      kxlog()->warn("worker thread did not end within {} ms while its object is destroyed; waiting for it", timeoutMs);
      finished->wait(platform::kInfinite);
    } else {
      kxlog()->warn("worker thread did not end within {} ms; abandoned", timeoutMs);
    }
  }
  thread_ = platform::Thread();
  run_.reset();
  stopEvent_.reset();
  return forced;
}

void ThreadEx::PassGate() {
  if (platform::Thread::currentIsAbandoned()) throw ThreadAbandoned{};
}

bool ThreadEx::GateOpen() { return !platform::Thread::currentIsAbandoned(); }

std::shared_ptr<platform::Event> ThreadEx::RunStopEvent() { return current_ ? current_->stopEvent : nullptr; }

uint32_t ThreadEx::RunPeriod() { return current_ ? current_->period : downloadTiming().thread_period_ms; }

uint32_t ThreadEx::Run() {
  const std::shared_ptr<platform::Event> stop = RunStopEvent();
  if (!stop) return 0;
  OnStart();
  while (!stop->wait(RunPeriod())) OnTick();
  OnStop();
  return 0;
}

}  // namespace kcore
