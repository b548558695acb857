// CatalogSync: keeps the local game catalogue in step with the cloud catalogue.
//
// One background thread waits for a kick or for the refresh interval (600,000 ms by default)
// and then refreshes: it asks the catalogue service whether a newer catalogue exists (the
// version check, catalog_requests.h), downloads the archive when one does, keeps the archive
// in the file "history" beside the program (replaced atomically, so a crash never leaves half
// an archive), falls back to that file when the download fails, unpacks entry 0 of the archive,
// parses it into catalogue() and hands it to the merger. After every refresh, whatever it
// achieved, the merger's special marks and removals run, the list of games waiting for an
// update is renewed and the server writer runs.
//
// Contract:
//  - Start(appExit): creates the quit and refresh events, starts the thread and asks for a first
//    refresh at once. false (and nothing runs) when it already runs or the thread cannot start.
//    appExit, when given, is polled by the parse so an exiting program stops parsing early.
//  - Stop(): sets the quit event (never reset afterwards) and waits up to stopWaitMs for the
//    thread. A thread still busy then is abandoned, never killed: it finishes its step without
//    further side effects (no history write, no message, no merger or writer call).
//  - Kick(): asks for one refresh; sets during a refresh add up to one more refresh. Ignored
//    while the thread is not running.
//  - The wait between refreshes gives the quit event priority over a pending kick.
//  - RunOnce(): one refresh and its following steps on the calling thread, for tools that need
//    no thread; never while the thread runs. Its outcome tells how the refresh ended.
//  - storedVersion starts at 0 and becomes the offered version only after a downloaded
//    catalogue was merged without a failed row; a catalogue read from "history" never changes it.
//  - When the version check offers no download while catalogue() is still empty (the service is
//    unreachable at start, for example), the "history" archive is parsed into catalogue() without
//    a merge, so the readers of the catalogue are not left without game folders.
//  - The service's exit flag calls the fatal notice; the thread then ends without refreshing again.
//  - TakeMessages / TakePendingGameIds hand over and empty the two lists (drained by the
//    downloading page); LogMessages drains the messages into the log at error level.
//
// Thread-safety: Start, Stop, Kick and the Set* calls belong to the owner (the main window);
// Set* must come before Start. Kick, the Take* calls, CopyCatalogue and FindGame may be called
// from any thread. catalogue(), writtenCatalogue() and the version accessors are for the sync
// thread (the merger and the writer) or for callers after the thread has ended; catalogue()
// requires catalogueLock() to be held. Lock order: catalogueLock, then the database lock;
// pendingLock, then the database lock; the message lock is never held with another one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/catalogue/sync/catalog_game.h"
#include "kestrix/catalogue/sync/catalog_merger.h"
#include "kestrix/catalogue/sync/catalog_requests.h"
#include "kestrix/catalogue/sync/catalog_server_writer.h"
#include "kestrix/catalogue/sync/fatal_notice.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace kestrix {

struct CatalogSyncTimings {
  uint32_t refreshIntervalMs = 600000;
  uint32_t stopWaitMs = 3000;
  CatalogRequestTimeouts requests;
};

enum class RefreshOutcome {
  Current,      // the service offered no newer catalogue
  Merged,       // a downloaded catalogue was parsed and merged without a failed row
  FromHistory,  // the download failed; the kept archive was parsed and merged instead
  Failed,       // the check, the download and history, the unzip, the parse or the merge failed
  Exit,         // the service told this program to end
};

class CatalogSync {
 public:
  // The process-wide object, created on first use and never destroyed (an abandoned thread may
  // still use it while the process ends); the ordered end at exit stops its thread.
  static CatalogSync& Instance();

  explicit CatalogSync(CatalogSyncTimings timings = {});
  // Stops the thread and waits for it without limit, also for one that Stop abandoned.
  ~CatalogSync();
  CatalogSync(const CatalogSync&) = delete;
  CatalogSync& operator=(const CatalogSync&) = delete;

  void SetMerger(std::shared_ptr<ICatalogMerger> merger);
  void SetServerWriter(std::shared_ptr<ICatalogServerWriter> writer);
  void SetPendingGameIdsSource(std::function<std::vector<uint32_t>()> source);  // ids of status 3
  void SetFatalNotice(std::shared_ptr<IFatalNotice> notice);

  bool Start(std::shared_ptr<platform::Event> appExitEvent = {});
  void Stop();
  void Kick();
  RefreshOutcome RunOnce();

  std::vector<std::string> TakeMessages();
  // Takes the messages and writes each to the log at error level; returns how many there were.
  size_t LogMessages();
  std::vector<uint32_t> TakePendingGameIds();

  void CopyCatalogue(CatalogueMap& out) const;
  std::optional<CatalogGame> FindGame(uint32_t gid) const;

  std::recursive_mutex& catalogueLock() const { return catalogueLock_; }
  CatalogueMap& catalogue() { return catalogue_; }
  CatalogueMap& writtenCatalogue() { return writtenCatalogue_; }
  bool QuitRequested() const;
  // Waits up to timeoutMs for the quit event; true when it is set.
  bool WaitForQuit(uint32_t timeoutMs);
  // The quit event of the current run, for waits elsewhere (the server writer's exchanges).
  std::shared_ptr<platform::Event> QuitEvent();
  int64_t StoredVersion() const { return requests_.storedVersion; }
  int64_t OfferedVersion() const { return requests_.offeredVersion; }
  const std::string& FileName() const { return requests_.fileName; }

  // The kept archive: "history" in the data folder beside the program.
  static std::string HistoryPath();

 private:
  void Run(std::shared_ptr<platform::Event> quit, std::shared_ptr<platform::Event> refresh);
  RefreshOutcome Refresh(bool curlTransport);
  void AfterRefresh();
  void ReadHistoryIntoEmptyCatalogue();
  bool LoadHistory(std::string& bytes);
  void WriteHistory(const std::string& bytes);
  bool UnzipList(const std::string& archive, std::string& xml);
  // Parses xml into catalogue() under catalogueLock; false after the parse message.
  bool ParseList(const std::string& xml, bool merge, bool downloaded, RefreshOutcome& outcome);
  void AppendMessage(std::string line);

  const CatalogSyncTimings timings_;
  CatalogRequestState requests_;
  std::shared_ptr<ICatalogMerger> merger_;
  std::shared_ptr<ICatalogServerWriter> writer_;
  std::function<std::vector<uint32_t>()> pendingSource_;

  std::mutex handleLock_;  // guards the fields below against Kick/Stop racing
  std::shared_ptr<platform::Event> quit_;
  std::shared_ptr<platform::Event> refresh_;
  std::shared_ptr<platform::Event> appExit_;
  platform::Thread thread_;
  std::shared_ptr<platform::Event> abandonedFinished_;

  std::recursive_mutex messageLock_;
  std::vector<std::string> messages_;
  std::recursive_mutex pendingLock_;
  std::vector<uint32_t> pendingGameIds_;
  mutable std::recursive_mutex catalogueLock_;
  CatalogueMap catalogue_;
  CatalogueMap writtenCatalogue_;
};

}  // namespace kestrix
