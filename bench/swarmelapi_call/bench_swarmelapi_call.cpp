// Guarded GetFolderStatus calls through libswarmelapi.so (loaded by name, as a host does) against
// the fake folder manager, beside a raw Unix-socket echo pair that moves the bytes of the same
// request and reply, in the same run: first one thread, then 8 threads each on its own interface
// object against 8 echo pairs, the two sides taking turns. Each guarded call is two round trips
// (the guard's GetLastChange ping, then the call), so 2x the echo is the floor; the goal is 3x.
//
// Usage: bench_swarmelapi_call LIB CALLS FOLDER-ID-TEXT (the service store, runtime folder and
// timing file come from the environment that run.sh sets up).
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "swarmelapi/swarmelapi.h"
#include "testing/fakekit/loopback_server.h"

namespace {

using Clock = std::chrono::steady_clock;

using fakekit::recvAll;
using fakekit::sendAll;

std::string frame(size_t bytes, char fill) {
  std::string f(4 + bytes, fill);
  const uint32_t n = static_cast<uint32_t>(bytes);
  std::memcpy(f.data(), &n, 4);
  return f;
}

// One echo pair: a socketpair, a thread answering each length-prefixed frame with the reply.
double echoRun(size_t callBytes, size_t replyBytes, int pairs, int calls) {
  struct Pair {
    int client, server;
  };
  std::vector<Pair> ps(static_cast<size_t>(pairs));
  for (Pair& p : ps) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
    p = {fds[0], fds[1]};
  }
  const std::string request = frame(callBytes, '\x02'), reply = frame(replyBytes, '\x01');
  std::vector<std::thread> servers;
  for (Pair& p : ps)
    servers.emplace_back([&, fd = p.server] {
      std::string buf;
      for (;;) {
        uint32_t n;
        if (!recvAll(fd, reinterpret_cast<char*>(&n), 4)) break;
        buf.resize(n);
        if (!recvAll(fd, buf.data(), n) || !sendAll(fd, reply.data(), reply.size())) break;
      }
    });
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (Pair& p : ps)
    clients.emplace_back([&, fd = p.client] {
      std::string in;
      for (int i = 0; i < calls; ++i) {
        uint32_t len;
        if (!sendAll(fd, request.data(), request.size()) || !recvAll(fd, reinterpret_cast<char*>(&len), 4)) std::exit(1);
        in.resize(len);
        if (!recvAll(fd, in.data(), len)) std::exit(1);
      }
    });
  for (auto& t : clients) t.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  for (Pair& p : ps) ::shutdown(p.client, SHUT_RDWR);
  for (auto& t : servers) t.join();
  for (Pair& p : ps) ::close(p.client), ::close(p.server);
  return s;
}

struct Api {
  corvane_create_interface_fn create;
  corvane_release_interface_fn release;
};

// threads threads, each creating its own interface object and making calls guarded calls.
double apiRun(const Api& api, const corvane_id& folder, int threads, int calls) {
  std::vector<corvane_interface*> objects(static_cast<size_t>(threads));
  std::vector<std::thread> ts;
  // Objects are per thread: each thread creates its own, then all start together.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point t0;
  for (int i = 0; i < threads; ++i)
    ts.emplace_back([&, i] {
      corvane_interface*& o = objects[static_cast<size_t>(i)];
      if (api.create(u"bench", &o) != 0) std::exit(1);
      ++ready;
      while (!go.load()) std::this_thread::yield();
      uint32_t status = 0;
      for (int c = 0; c < calls; ++c)
        if (o->GetFolderStatus(&folder, &status) != 0) std::exit(1);
    });
  while (ready.load() < threads) std::this_thread::yield();
  t0 = Clock::now();
  go = true;
  for (auto& t : ts) t.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Release from the main thread: the owner's entry is removed whichever thread asks.
  for (corvane_interface* o : objects) api.release(o);
  return s;
}

void report(const char* what, int threads, int calls, double api, double echo) {
  const double ratio = api / echo;
  std::printf("%s: %d x %d guarded GetFolderStatus %.3f s (%.1f us/call), echo %.3f s (%.1f us/round trip)\n", what,
              threads, calls, api, api * 1e6 / calls, echo, echo * 1e6 / calls);
  std::printf("%s: call / echo round trip = %.2f (goal <= 3.00, floor 2) %s\n", what, ratio,
              ratio <= 3.0 ? "ok" : "BELOW TARGET");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_swarmelapi_call LIB CALLS FOLDER-ID-TEXT\n");
    return 2;
  }
  void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "%s\n", ::dlerror());
    return 1;
  }
  Api api{reinterpret_cast<corvane_create_interface_fn>(::dlsym(lib, "corvane_create_interface")),
          reinterpret_cast<corvane_release_interface_fn>(::dlsym(lib, "corvane_release_interface"))};
  if (!api.create || !api.release) return 1;
  const int calls = std::atoi(argv[2]);
  corvane_id folder{};
  // The id text fills at most the 16 id bytes; the rest stay zero.
  std::memcpy(folder.bytes, argv[3], std::min(std::strlen(argv[3]), sizeof folder.bytes));

  // The anchor moves the call's request and reply once per round trip. Their encoded sizes:
  // request = slot 11 (tag + 1-byte varint) + folder_id (tag, length, 16 bytes); reply = value
  // 0x00030004 (tag + 3-byte varint), hr 0 being left out. (The library's own message classes
  // cannot be linked here as well: one process holds one copy of a schema.)
  const size_t callBytes = 2 + 18, replyBytes = 1 + 3;
  std::printf("frames: request %zu + 4 bytes, reply %zu + 4 bytes\n", callBytes, replyBytes);

  apiRun(api, folder, 1, calls / 10);  // warm-up: the service started, pages touched
  echoRun(callBytes, replyBytes, 1, calls / 10);
  // Both sides in turns of a tenth, so that a change in the machine's load falls on both alike.
  constexpr int kRounds = 10;
  const auto measure = [&](const char* what, int threads, int perThread) {
    double a = 0, e = 0;
    for (int r = 0; r < kRounds; ++r) {
      a += apiRun(api, folder, threads, perThread / kRounds);
      e += echoRun(callBytes, replyBytes, threads, perThread / kRounds);
    }
    report(what, threads, perThread / kRounds * kRounds, a, e);
  };
  measure("1 thread", 1, calls);
  measure("8 threads", 8, calls / 8);
  return 0;
}
