// Post/get throughput of platform::CompletionPort beside a plain mutex + deque + condition-variable
// queue that wakes a consumer on every post.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/completion_port.h"
#include "platform/waitable.h"

namespace {

// Compares the cost of passing entries through a locked deque with a condition variable and
// through the platform's completion port. Both sides offer the same post and get, so the two
// benchmark templates run unchanged on either. PostThenGet stays on one thread and shows the bare
// queue cost, while ProducersConsumers adds contention and wake-ups between threads.
class BaselineQueue {
 public:
  void post(uint32_t bytes, uintptr_t key, void* overlapped) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back({bytes, key, overlapped});
    }
    // Notified after the inner block has released the mutex, so the woken consumer need not block
    // on it at once.
    ready_.notify_one();
  }
  std::optional<platform::Completion> get(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before waiting, so a queued entry returns at once and a spurious
    // wake-up cannot reach front() on an empty deque.
    if (!ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !queue_.empty(); }))
      return std::nullopt;
    auto c = queue_.front();
    queue_.pop_front();
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<platform::Completion> queue_;
};

struct Port {
  platform::CompletionPort port;
  void post(uint32_t bytes, uintptr_t key, void* overlapped) {
    if (port.post(bytes, key, overlapped) != 0) std::abort();
  }
  std::optional<platform::Completion> get(uint32_t timeoutMs) { return port.get(timeoutMs); }
};

// One thread posts a batch and takes it back: the cost of the queue itself.
template <class Q>
void PostThenGet(benchmark::State& state) {
  Q q;
  constexpr int kBatch = 64;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) q.post(static_cast<uint32_t>(i), static_cast<uintptr_t>(i), nullptr);
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(q.get(1000));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// P producers and P consumers move a fixed number of entries through one queue.
template <class Q>
void ProducersConsumers(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  constexpr int kPerProducer = 20000;
  for (auto _ : state) {
    Q q;
    std::vector<std::thread> workers;
    for (int c = 0; c < threads; ++c)
      workers.emplace_back([&] {
        // Takes balance posts: with Arg(4), four producers post 80000 entries and four consumers
        // take 20000 each.
        for (int n = 0; n < kPerProducer; ++n) {
          if (!q.get(10000)) std::abort();
        }
      });
    for (int p = 0; p < threads; ++p)
      workers.emplace_back([&, p] {
        for (int n = 0; n < kPerProducer; ++n)
          q.post(static_cast<uint32_t>(n), static_cast<uintptr_t>(p), nullptr);
      });
    for (auto& t : workers) t.join();
  }
  state.SetItemsProcessed(state.iterations() * threads * kPerProducer);
}

BENCHMARK(PostThenGet<Port>)->Name("CompletionPort/PostThenGet");
BENCHMARK(PostThenGet<BaselineQueue>)->Name("Baseline/PostThenGet");
// Wall-clock time, because the benchmark's own thread mostly waits in join while the workers do
// the work.
BENCHMARK(ProducersConsumers<Port>)->Name("CompletionPort/ProducersConsumers")->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(ProducersConsumers<BaselineQueue>)->Name("Baseline/ProducersConsumers")->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
