// The worker thread base: start once, bounded stop, the forced end that abandons the thread and
// closes its gate, and the default run with its hooks.
#include "kestrix/download/base/thread_ex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "kestrix/common/tests/eventually.h"
#include "kestrix/download/base/download_timing.h"
#include "kestrix/download/base/task_message_log.h"

namespace {

using platform::Event;
using platform::EventReset;

// What a worker leaves behind for the test, shared so it outlives the worker object.
struct Trace {
  // Atomic because the worker thread counts while the test thread reads. The first three count
  // hook calls; effects counts only what got past the log line before it, and unwound counts each
  // exit from the blocking body.
  std::atomic<int> starts{0}, ticks{0}, stops{0}, effects{0}, unwound{0};
  // Set once the worker is inside Run, so a test can wait for that moment before it stops the
  // thread. Release is what lets the body go on.
  std::shared_ptr<Event> running = std::make_shared<Event>(EventReset::Manual);
  std::shared_ptr<Event> release = std::make_shared<Event>(EventReset::Manual);
  kcore::TaskMessageLog log;
};

class Worker : public kcore::ThreadEx {
 public:
  enum class Body { Default, IgnoresStop };
  Worker(Body body, std::shared_ptr<Trace> trace) : body_(body), trace_(std::move(trace)) {}
  // Stops here because trace_ and the hook overrides are gone once the base destructor runs. After
  // a forced end this may run on the abandoned thread itself; thread_ is already cleared by then,
  // so Stop returns at once.
  ~Worker() override { Stop(1000); }

  using ThreadEx::HasStopEvent;
  using ThreadEx::SetOwner;
  using ThreadEx::SetPeriod;
  void CreateStopEvent() { SetStopEvent(std::make_shared<Event>(EventReset::Manual)); }

 protected:
  uint32_t Run() override {
    if (body_ == Body::Default) return ThreadEx::Run();
    // Holds only what it copied: the object may be gone while this thread runs on.
    const std::shared_ptr<Trace> trace = trace_;
    // Counts in a destructor, so a normal return and an exception are both seen. Declared after
    // trace, it is destroyed first, while the Trace is still held.
    struct Unwind {
      Trace& t;
      ~Unwind() { ++t.unwound; }
    } unwind{*trace};
    trace->running->set();
    trace->release->wait();
    // The forced-end test relies on this call leaving by ThreadAbandoned once the thread is
    // abandoned, so the increment after it is not reached.
    trace->log.Append("late side effect");
    ++trace->effects;
    return 0;
  }
  void OnStart() override { ++trace_->starts; }
  void OnTick() override { ++trace_->ticks; }
  void OnStop() override { ++trace_->stops; }

 private:
  const Body body_;
  const std::shared_ptr<Trace> trace_;
};

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

}  // namespace

TEST(ThreadEx, StartAndStopProtocol) {
  struct Case {
    const char* what;
    Worker::Body body;
    bool withEvent;
    bool expectForced;
    int starts, stops;
  };
  const Case cases[] = {
      {"default run without an event returns at once, no hook", Worker::Body::Default, false, false, 0, 0},
      {"default run with an event: OnStart, ticks, OnStop once", Worker::Body::Default, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto trace = std::make_shared<Trace>();
    Worker w(c.body, trace);
    EXPECT_FALSE(w.Stop(100)) << "Stop without a thread";
    // Must come before Start, which copies the period into the run. Ten milliseconds brings the
    // two ticks awaited below quickly.
    w.SetPeriod(10);
    if (c.withEvent) w.CreateStopEvent();
    ASSERT_TRUE(w.Start());
    // Refused even if the run without an event has already returned: the thread stays held until
    // Stop clears it.
    EXPECT_FALSE(w.Start()) << "second Start";
    if (c.withEvent) {
      EXPECT_TRUE(eventually([&] { return trace->ticks >= 2; }));
    }
    // Not forced in either case: one run returns by itself, the other wakes from its wait when
    // Stop sets the event. The 5000 ms is only an upper limit.
    EXPECT_EQ(w.Stop(5000), c.expectForced);
    EXPECT_FALSE(w.HasStopEvent());
    EXPECT_FALSE(w.Stop(100)) << "the thread handle is cleared";
    EXPECT_EQ(trace->starts, c.starts);
    EXPECT_EQ(trace->stops, c.stops);
    if (!c.withEvent) {
      EXPECT_EQ(trace->ticks, 0);
    }
    // A stopped worker may run again, with a new event.
    if (c.withEvent) w.CreateStopEvent();
    ASSERT_TRUE(w.Start());
    EXPECT_FALSE(w.Stop(5000));
    // Stop may set the event before the first wait, so no tick is certain here, but OnStop still
    // follows the loop: one call from each run makes 2.
    EXPECT_EQ(trace->stops, c.withEvent ? 2 : 0);
  }
}

TEST(ThreadEx, ForcedEndAbandonsTheThreadAndClosesItsGate) {
  auto trace = std::make_shared<Trace>();
  auto worker = std::make_shared<Worker>(Worker::Body::IgnoresStop, trace);
  // Stored as a weak reference, so the worker does not keep itself alive. Stop locks it to get the
  // strong reference it hands to the thread.
  worker->SetOwner(worker);
  worker->CreateStopEvent();
  ASSERT_TRUE(worker->Start());
  ASSERT_TRUE(trace->running->wait(5000));

  const auto t0 = Clock::now();
  // The body never looks at the stop event, so the whole 150 ms pass before the thread is
  // abandoned.
  EXPECT_TRUE(worker->Stop(150)) << "ended by force";
  const long took = msSince(t0);
  EXPECT_GE(took, 140);
  EXPECT_LT(took, 2000);
  EXPECT_FALSE(worker->HasStopEvent());
  EXPECT_FALSE(worker->Stop(100));

  // The abandoned thread keeps the object alive until it has unwound.
  std::weak_ptr<Worker> alive = worker;
  // From here the only strong reference is the one in the run state, which the blocked thread
  // still holds.
  worker.reset();
  EXPECT_FALSE(alive.expired());

  trace->release->set();
  // The object goes only after Run has unwound and ThreadBody has dropped its reference, so the
  // counters checked next are final.
  EXPECT_TRUE(eventually([&] { return alive.expired(); }));
  EXPECT_EQ(trace->unwound, 1);
  EXPECT_EQ(trace->effects, 0) << "a gated side effect after the forced end";
  EXPECT_TRUE(trace->log.TakeAll().empty());
}

TEST(ThreadEx, ForcedEndInTheDestructorWaitsForTheThread) {
  kcore::DownloadTiming saved = kcore::downloadTiming();
  // With 50 ms the destructor's bounded wait runs out well before the releaser acts at 200 ms.
  kcore::downloadTiming().thread_destructor_stop_ms = 50;
  auto trace = std::make_shared<Trace>();
  std::thread releaser;
  {
    // Stops only through the base's destructor: nothing can keep this object alive.
    struct Bare : kcore::ThreadEx {
      explicit Bare(std::shared_ptr<Trace> t) : trace(std::move(t)) {}
      uint32_t Run() override {
        // Copied before running is set: the member trace is destroyed before the base destructor
        // starts to wait for this thread.
        const std::shared_ptr<Trace> t = trace;
        t->running->set();
        t->release->wait();
        t->log.Append("late side effect");
        ++t->effects;
        return 0;
      }
      std::shared_ptr<Trace> trace;
    };
    auto bare = std::make_unique<Bare>(trace);
    ASSERT_TRUE(bare->Start());
    ASSERT_TRUE(trace->running->wait(5000));
    // Timed from before the releaser starts: its 200 ms cannot begin earlier than t0.
    const auto t0 = Clock::now();
    // A separate thread has to release the worker, because this one blocks inside the destructor.
    releaser = std::thread([trace] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      trace->release->set();
    });
    bare.reset();
    // A destructor that gave up at its timeout would return after about 50 ms; waiting for the
    // release takes about 200 ms, so 150 tells them apart.
    EXPECT_GE(msSince(t0), 150) << "the destructor returned while the thread ran inside the object";
  }
  releaser.join();
  EXPECT_EQ(trace->effects, 0);
  EXPECT_TRUE(trace->log.TakeAll().empty());
  kcore::downloadTiming() = saved;
}

TEST(ThreadEx, StartIsFalseWhenNoThreadCanBeCreated) {
  // Start catches this system_error and leaves no thread or run behind.
  kcore::ThreadEx::SetLauncherForTest([](std::function<void()>) -> platform::Thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  auto trace = std::make_shared<Trace>();
  Worker w(Worker::Body::Default, trace);
  w.CreateStopEvent();
  EXPECT_FALSE(w.Start());
  EXPECT_FALSE(w.Stop(100)) << "no thread is held";
  kcore::ThreadEx::SetLauncherForTest(nullptr);
  // The failed Start kept the stop event, so this run uses the one created above and reaches
  // OnStop once.
  EXPECT_TRUE(w.Start()) << "a later Start tries again";
  EXPECT_FALSE(w.Stop(5000));
  EXPECT_EQ(trace->stops, 1);
}

TEST(ThreadEx, GateIsOpenOutsideAbandonedWorkers) {
  EXPECT_TRUE(kcore::ThreadEx::GateOpen());
  EXPECT_NO_THROW(kcore::ThreadEx::PassGate());
}
