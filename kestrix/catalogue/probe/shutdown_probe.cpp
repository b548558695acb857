// kx_shutdown_probe: builds kestrix's first-use objects in a chosen or random order, from the
// main thread and from one another's threads, lets their threads work against one another, stops
// the catalogue sync the way the exit command does, then ends the process through the ordered
// teardown. Stand-ins play the download task manager, the catalogue sync and the server clients;
// the local game database is the real one. Each stand-in's thread uses the objects that end after
// it, and each end frees its state, so an end out of order is a use after free.
//
// usage: kx_shutdown_probe [--random-order [--seed N] | --order LIST] [--blocked-sync]
//                          [--stop-ms MS] [--version TEXT]
//   LIST: comma-separated first uses out of tasks, sync, clients, db and the names of the
//   objects a build links in (probe_objects.h); the others are built lazily.
//   --blocked-sync: the sync thread holds the catalogue lock past the stop time-out, so the
//   exit command has to abandon it.
// Prints "ended: <names>" and exits 0 when the end order is the required one.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/probe/probe_objects.h"
#include "kestrix/catalogue/sync/catalog_game.h"
#include "kestrix/common/log.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace {

using platform::Event;
using platform::EventReset;
using platform::Thread;

uint32_t gStopMs = 3000;
bool gBlockedSync = false;

void pause(std::mt19937& rng, int maxMs) {
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxMs * 1000)(rng)));
}

// Stops a thread the way kestrix does at exit: signal, wait, abandon on time-out.
bool stopThread(Thread& thread, Event& stop) {
  stop.set();
  if (thread.joinFor(gStopMs)) return true;
  thread.abandon();
  return false;
}

void touchDb() {
  if (!Thread::currentIsAbandoned()) LocalGameDb::Instance().QueryInt("SELECT COUNT(1) FROM tgamelist;");
}

struct SyncState {
  std::recursive_mutex catalogueLock;
  kestrix::CatalogueMap catalogue;
  Event quit{EventReset::Manual};
  Thread thread;
};
std::atomic<SyncState*> gSync{nullptr};

SyncState& sync() {
  static SyncState* s = [] {
    auto* state = new SyncState;
    state->thread = Thread(
        [state] {
          uint32_t n = 0;
          while (!state->quit.wait(1)) {
            std::lock_guard lock(state->catalogueLock);
            if (gBlockedSync) {  // a refresh stuck inside the lock, deaf to quit
              for (int i = 0; i < 500 && !Thread::currentIsAbandoned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (Thread::currentIsAbandoned()) return;
            ++n;
            state->catalogue[n % 64].gid = n;
            touchDb();
          }
        },
        "probe-sync");
    kestrix::RegisterShutdown(kestrix::ShutdownStage::CatalogueSync, "catalogue sync", [state](bool release) {
      if (stopThread(state->thread, state->quit) && release) delete state;
    });
    gSync = state;
    return state;
  }();
  return *s;
}

struct ClientsState {
  std::mutex queueLock;
  std::vector<uint32_t> queue;
  Event stop{EventReset::Manual};
  Thread sender, receiver;
};

ClientsState& clients() {
  static ClientsState* s = [] {
    auto* state = new ClientsState;
    auto work = [state] {
      while (!state->stop.wait(1)) {
        {
          std::lock_guard lock(state->queueLock);
          if (!state->queue.empty()) state->queue.pop_back();
        }
        touchDb();
      }
    };
    state->sender = Thread(work, "probe-send");
    state->receiver = Thread(work, "probe-recv");
    kestrix::RegisterShutdown(kestrix::ShutdownStage::ServerClients, "server clients", [state](bool release) {
      state->stop.set();
      const bool ended = state->sender.joinFor(gStopMs) & state->receiver.joinFor(gStopMs);
      if (!ended) {
        if (state->sender.joinable()) state->sender.abandon();
        if (state->receiver.joinable()) state->receiver.abandon();
      }
      if (ended && release) delete state;
    });
    return state;
  }();
  return *s;
}

struct TasksState {
  Event stop{EventReset::Manual};
  Thread dispatch;
};

// The download task manager's dispatch thread uses every other object.
TasksState& tasks() {
  static TasksState* s = [] {
    auto* state = new TasksState;
    state->dispatch = Thread(
        [state] {
          for (uint32_t n = 0; !state->stop.wait(1); ++n) {
            SyncState& catalogue = sync();
            size_t games;
            {
              std::lock_guard lock(catalogue.catalogueLock);
              games = catalogue.catalogue.size();
            }
            if (Thread::currentIsAbandoned()) return;
            ClientsState& c = clients();
            {
              std::lock_guard lock(c.queueLock);
              if (c.queue.size() < 1000) c.queue.push_back(n + uint32_t(games));
            }
            for (const auto& object : kestrix_probe::ProbeObjects())
              if (object.use) object.use();
            touchDb();
          }
        },
        "probe-tasks");
    kestrix::RegisterShutdown(kestrix::ShutdownStage::DownloadTasks, "download tasks", [state](bool release) {
      if (stopThread(state->dispatch, state->stop) && release) delete state;
    });
    return state;
  }();
  return *s;
}

void firstUse(const std::string& name) {
  if (name == "tasks") tasks();
  else if (name == "sync") sync();
  else if (name == "clients") clients();
  else if (name == "db") LocalGameDb::Instance();
  else {
    for (const auto& object : kestrix_probe::ProbeObjects())
      if (object.name == name) return object.firstUse();
    std::fprintf(stderr, "unknown object %s\n", name.c_str());
    std::exit(2);
  }
}

// Every name ends in its stage's turn; names of one stage in any order among themselves.
bool inRequiredOrder(const std::vector<std::string>& ended) {
  std::vector<std::pair<std::string, int>> stages = {
      {"download tasks", 0}, {"catalogue sync", 1}, {"server clients", 2}, {"LocalGameDb", 3}};
  for (const auto& object : kestrix_probe::ProbeObjects()) stages.emplace_back(object.endName, int(object.stage));
  int at = -1;
  for (const std::string& name : ended) {
    const auto it = std::find_if(stages.begin(), stages.end(), [&](const auto& s) { return s.first == name; });
    if (it == stages.end() || it->second < at) return false;
    at = it->second;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  std::vector<std::string> order;
  bool random = false;
  unsigned seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--random-order") {
      random = true;
    } else if (arg == "--seed" && hasValue) {
      seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--order" && hasValue) {
      std::string list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) order.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (arg == "--blocked-sync") {
      gBlockedSync = true;
    } else if (arg == "--stop-ms" && hasValue) {
      gStopMs = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--version" && hasValue) {
      kestrix::SetDisklessServerVersion(argv[++i]);
      std::printf("IsGreaterThan23946 %s\n", kestrix::IsGreaterThan23946() ? "true" : "false");
      return 0;
    } else {
      std::fprintf(stderr, "usage: kx_shutdown_probe [--random-order [--seed N] | --order LIST] [--blocked-sync] "
                           "[--stop-ms MS] [--version TEXT]\n");
      return 2;
    }
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "kxprobe-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dataDir = pattern;
  LocalGameDb::Configure(LocalGameDbSettings{dataDir, dataDir + "/no-legacy", ""});

  std::mt19937 rng(seed);
  if (random) {
    order = {"tasks", "sync", "clients", "db"};
    for (const auto& object : kestrix_probe::ProbeObjects()) order.push_back(object.name);
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(std::uniform_int_distribution<size_t>(1, order.size())(rng));  // the rest lazily, if at all
  }
  for (const std::string& name : order) {
    firstUse(name);
    pause(rng, 3);
  }
  pause(rng, 10);

  // The exit command stops the catalogue sync before the process objects end.
  if (SyncState* s = gSync.load()) {
    if (!stopThread(s->thread, s->quit)) std::printf("catalogue sync abandoned\n");
  }
  const std::vector<std::string> ended = kestrix::ShutdownProcessObjects();
  std::string names;
  for (const std::string& name : ended) names += (names.empty() ? "" : ",") + name;
  std::printf("seed %u ended: %s\n", seed, names.c_str());
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
  kestrix::EndProcess(inRequiredOrder(ended) ? 0 : 1);
}
