// ShutdownSequence: ends kestrix's first-use objects in a fixed order at exit, whatever order
// they were first used in: the download task manager, then the catalogue sync, then the
// clients of the café servers, then the local game database.
//
// Contract:
//  - add(stage, name, end): called by an object's owner when it builds the object. run() calls
//    every end of a stage before any end of a later stage; within a stage, the most recently
//    added first. Each end runs once, on the thread that calls run(), without the sequence's
//    lock held, so an end may build (and add) objects of a later stage; those end in their turn.
//  - An add for a stage that run() has already passed is refused (false, logged): that object
//    is left to the process end.
//  - `release` tells an end whether it may free what its threads use. It is false once any
//    thread of the process has been abandoned (platform::Thread::abandonedCount()): an end then
//    stops what it can and frees no lock, event or state, since an abandoned thread may still
//    run and reach it.
//  - run() returns the names in the order ended; a second run() returns nothing.
// Thread-safety: add() from any thread at any time; run() once, from the thread that ends the
// process.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrix {

enum class ShutdownStage : int { DownloadTasks = 0, CatalogueSync = 1, ServerClients = 2, LocalDatabase = 3 };

class ShutdownSequence {
 public:
  using End = std::function<void(bool release)>;

  bool add(ShutdownStage stage, std::string name, End end);
  std::vector<std::string> run();

 private:
  struct Entry {
    ShutdownStage stage;
    std::string name;
    End end;
  };

  std::mutex mutex_;
  std::vector<Entry> pending_;
  bool started_ = false;
  int stage_ = -1;  // the stage run() is at
};

}  // namespace kestrix
