// The folder-deletion threads of command 34 and their table: which thread deletes which games.
//
// Contract:
//  - Holds(gid): whether a running deletion thread holds the game.
//  - Start(entries): records the thread's ids in the table and starts the thread; the entry is
//    in the table before the thread can look for it. false (nothing recorded) when the thread
//    cannot be started. The thread: sets the downloaded page's reload event, runs
//    DeleteGameFolders on the entries with the shared stop event (whether or not the page
//    exists), removes its own table entry and lets its handle go, sets the reload event again,
//    resets the games to status 0 with their folder cleared and logs
//    "delete game path in thread over".
//  - StopAll(): sets the stop event, takes every entry out of the table, waits up to joinMs for
//    each of those threads and abandons one still running (platform::Thread): an abandoned
//    thread writes nothing more (no database write, no notice, no log line). A second call does
//    nothing. The table, its lock and the stop event live in a state the threads share
//    (shared_ptr), so a thread that outlives this object touches nothing freed.
//
// Thread-safety: Holds and Start from the server thread; StopAll from the owner; the threads
// themselves take the table's lock only to remove their own entry. No wait happens under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "kestrix/servers/cmdserver/cmd_window_notifier.h"
#include "kestrix/servers/cmdserver/delete_game_folders.h"
#include "platform/drive_map.h"
#include "platform/event.h"

class LocalGameDb;

namespace kestrix {

class GmDeleteThreads {
 public:
  struct Options {
    std::shared_ptr<platform::Event> stop;  // manual reset, shared with the server thread
    std::shared_ptr<LocalGameDb> db;
    std::shared_ptr<CmdWindowNotifier> notifier;
    // The game disks the folders must lie below; read when a thread starts.
    std::function<platform::DriveMap()> drives;
    FolderDeletionTiming folders;
    uint32_t joinMs = 500;
  };

  explicit GmDeleteThreads(Options options);
  ~GmDeleteThreads();
  GmDeleteThreads(const GmDeleteThreads&) = delete;
  GmDeleteThreads& operator=(const GmDeleteThreads&) = delete;

  bool Holds(uint32_t gid);
  bool Start(std::vector<GameFolderEntry> entries);
  void StopAll();
  // Threads started and not yet at their end, abandoned ones included (their last step
  // publishes it, so a reader of 0 sees everything they did).
  size_t Active() const;

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared, uint64_t key, std::vector<GameFolderEntry> entries);
  static void Work(Shared& shared, uint64_t key, const std::vector<GameFolderEntry>& entries);

  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrix
