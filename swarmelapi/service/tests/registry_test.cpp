// The interface registry and the call guard on in-process connections: owners, foreign
// threads, growth, and many threads at once (the test the thread sanitizer build runs).
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/interface_objects.h"
#include "swarmelapi/service/service_connection.h"
#include "swarmelapi/service/tests/in_process_service.h"

namespace swarmelapi_test {
namespace {

using namespace swarmelapi;

// Checks that the registry holds one object per owning thread, that the guard refuses objects and
// threads that do not match it, and that it holds up under concurrent use. The tests share one
// context and one in-process service through the fixture. They create, call and release objects,
// then compare the registry's count and capacity with the number of connections the service saw.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shortTiming(ctx);
    ctx.activator = service.activator();
  }

  InProcessService service;
  ServiceContext ctx;
};

// Stands for a guarded call: 0 if the guard lets it through, 1307 if it refuses the object or the
// thread.
int info(corvane_interface* object) {
  corvane_connection_information out{};
  return object->GetConnectionInformation(&out);
}

TEST_F(RegistryTest, OneObjectPerThreadAndOwnerKeyedRelease) {
  corvane_interface* first = nullptr;
  corvane_interface* second = nullptr;
  ASSERT_EQ(create_interface(ctx, &first), 0);
  ASSERT_EQ(create_interface(ctx, &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(service.connections(), 2u) << "the second create reconnects";
  EXPECT_EQ(ctx.registry.count(), 1u);
  EXPECT_EQ(info(first), 0);

  // Another thread: guarded calls are refused, a release removes the owner's entry.
  int foreignCall = -1, foreignRelease = -1;
  // Joined at once, so the two threads do not use the object at the same time.
  std::thread([&] {
    foreignCall = info(first);
    foreignRelease = release_interface(ctx, first);
  }).join();
  EXPECT_EQ(foreignCall, 1307);
  EXPECT_EQ(foreignRelease, 0);
  EXPECT_EQ(ctx.registry.count(), 0u);
}

TEST_F(RegistryTest, GuardAndReleaseRefusals) {
  EXPECT_EQ(call_guard(nullptr, [](swarmelrpc::IFolderManager&) { return 0; }), 87);
  EXPECT_EQ(release_interface(ctx, nullptr), 87);
  EXPECT_EQ(create_interface(ctx, nullptr), 87);
  // It carries the right thread id, so the refusals below show that being in the registry counts
  // as well.
  corvane_class stray(ctx, current_thread_id());  // never registered
  EXPECT_EQ(info(&stray), 1307);
  EXPECT_EQ(release_interface(ctx, &stray), 1307);
  EXPECT_EQ(service.connections(), 0u) << "refused before any connection";
}

TEST_F(RegistryTest, ThirteenThreadsGrowTheCapacityFrom12To19) {
  EXPECT_EQ(ctx.registry.capacity(), 12u);
  constexpr int kThreads = 13;
  // One place more than there are threads, for the test itself: the workers hold their objects
  // between the two barriers while count and capacity are read. A worker must reach both barriers
  // even if its create failed, or the others would wait forever.
  std::barrier created(kThreads + 1), checked(kThreads + 1);
  std::vector<std::thread> threads;
  std::vector<int> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      corvane_interface* object = nullptr;
      results[i] = create_interface(ctx, &object);
      created.arrive_and_wait();
      checked.arrive_and_wait();
      // The |= keeps an error from the create visible after a successful release.
      if (object) results[i] |= release_interface(ctx, object);
    });
  created.arrive_and_wait();
  EXPECT_EQ(ctx.registry.count(), 13u);
  EXPECT_EQ(ctx.registry.capacity(), 19u);
  checked.arrive_and_wait();
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(ctx.registry.count(), 0u);
  EXPECT_EQ(ctx.registry.capacity(), 19u) << "the array never shrinks";
}

TEST_F(RegistryTest, EightThreadsCreateCallAndReleaseAtOnce) {
  constexpr int kThreads = 8, kRounds = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        corvane_interface* object = nullptr;
        if (create_interface(ctx, &object) != 0 || info(object) != 0 || release_interface(ctx, object) != 0)
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ctx.registry.count(), 0u);
  // 8 * 20 = 160: a release removes the thread's object, so the next round's create connects once,
  // and no call reconnects in between.
  EXPECT_EQ(service.connections(), static_cast<uint32_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace swarmelapi_test
