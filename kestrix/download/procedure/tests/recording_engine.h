// An interface in front of the scripted engine for the procedure's tests: it logs each call the
// procedure makes by name, the task's state before and after it, and the task's records after
// it; it moves the test clock by a scripted amount before a call; and it tells the test when a
// given number of status reads has happened.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kestrix/download/base/clock.h"
#include "kestrix/download/thread/task_impl.h"
#include "testing/fake-engine/fake_engine.h"

// Forwards each engine call through Call, which moves the clock, logs the name and takes the
// task's progress on both sides of the forwarded call. Tests script the clock steps in the
// constructor and read the public members afterwards. The engine, task and clock are held by
// reference and must outlive this object. The records have no lock and only statusReads is atomic,
// so the others are to be read when no call is running.
class RecordingEngine final : public corvane_interface {
 public:
  // The advances map holds one queue of milliseconds per method name, used up from the front. With
  // {"GetFolderStatus", {0, 5000}} the first status read leaves the clock alone, the second moves
  // it by 5000 and later ones do not move it.
  RecordingEngine(fakes::FakeEngine& engine, kcore::TaskImpl& task, kcore::ManualClock& clock,
                  std::map<std::string, std::deque<uint64_t>> advances)
      : engine_(engine), task_(task), clock_(clock), advances_(std::move(advances)) {}

  std::vector<std::string> calls;
  // Snapshots reading 1, 1, 2, 2, 1 are kept as 1, 2, 1, so a return to an earlier state still
  // shows.
  std::vector<uint32_t> states;            // collapsed: a state is listed when it changes
  // A repeated call overwrites its entry, and a method that was not called has none.
  std::map<std::string, kcore::TaskProgress> after;  // the records after the last call of each name
  kcore::TaskProgress last{};             // the records before the last call
  // Atomic so that a test can watch it from another thread while the procedure runs.
  std::atomic<int> statusReads{0};
  uint32_t beginMode = 0;  // the comparing mode BeginFolderDownload got

  int CreateFolderTorrent(const corvane_id* a, const char16_t* b, uint64_t c, int d, const char16_t* e, char16_t* f,
                          fs_progress* g) override {
    return Call("CreateFolderTorrent", [&] { return engine_.CreateFolderTorrent(a, b, c, d, e, f, g); });
  }
  int ImportFolder(const corvane_id* a, const char16_t* b, const char16_t* c, char16_t* d) override {
    return Call("ImportFolder", [&] { return engine_.ImportFolder(a, b, c, d); });
  }
  int AddFolderFromTorrentString(const char16_t* a, const char16_t* b, const char16_t* c, const char16_t* d,
                                 uint32_t e, corvane_id* f) override {
    return Call("AddFolderFromTorrentString", [&] { return engine_.AddFolderFromTorrentString(a, b, c, d, e, f); });
  }
  int CreateUpdateInformation(const corvane_id* a, uint32_t b, fs_progress* c) override {
    return Call("CreateUpdateInformation", [&] { return engine_.CreateUpdateInformation(a, b, c); });
  }
  int BeginFolderDownload(const corvane_id* a, uint64_t b, uint64_t c, uint32_t d) override {
    // Stored before forwarding, so the mode is known even when the engine refuses the call.
    beginMode = d;
    return Call("BeginFolderDownload", [&] { return engine_.BeginFolderDownload(a, b, c, d); });
  }
  int CommitFolderUpdate(const corvane_id* a, char16_t* b, fs_progress* c) override {
    return Call("CommitFolderUpdate", [&] { return engine_.CommitFolderUpdate(a, b, c); });
  }
  int DeleteObsoleteFiles(const corvane_id* a, fs_progress* b) override {
    return Call("DeleteObsoleteFiles", [&] { return engine_.DeleteObsoleteFiles(a, b); });
  }
  int RemoveFolder(const corvane_id* a) override {
    return Call("RemoveFolder", [&] { return engine_.RemoveFolder(a); });
  }
  int StopFolder(const corvane_id* a) override {
    return Call("StopFolder", [&] { return engine_.StopFolder(a); });
  }
  int RestartFolder(const corvane_id* a) override {
    return Call("RestartFolder", [&] { return engine_.RestartFolder(a); });
  }
  int GetDownloadProgress(corvane_download_progress* a) override {
    return Call("GetDownloadProgress", [&] { return engine_.GetDownloadProgress(a); });
  }
  int GetFolderStatus(const corvane_id* a, uint32_t* b) override {
    const int r = Call("GetFolderStatus", [&] { return engine_.GetFolderStatus(a, b); });
    // Raised after Call has returned, so once the count reaches n, the nth read has already been
    // logged and its snapshots taken.
    ++statusReads;
    return r;
  }
  int GetTransferStatistics(corvane_transfer_statistics* a) override {
    return Call("GetTransferStatistics", [&] { return engine_.GetTransferStatistics(a); });
  }
  int SetConnectionLimit(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    return Call("SetConnectionLimit", [&] { return engine_.SetConnectionLimit(a, b, c, d); });
  }
  int GetFolderInfo(const corvane_id* a, CFolderInfo** b) override {
    return Call("GetFolderInfo", [&] { return engine_.GetFolderInfo(a, b); });
  }
  int RefreshFolderInfo(CFolderInfo* a, uint32_t b) override {
    return Call("RefreshFolderInfo", [&] { return engine_.RefreshFolderInfo(a, b); });
  }
  int EnumFolders(uint32_t a, corvane_bstr* b, corvane_folder_callback c, uint64_t d) override {
    return Call("EnumFolders", [&] { return engine_.EnumFolders(a, b, c, d); });
  }
  int FreeFolderList(corvane_bstr a) override {
    return Call("FreeFolderList", [&] { return engine_.FreeFolderList(a); });
  }
  int GetLastChange(uint32_t* a) override {
    return Call("GetLastChange", [&] { return engine_.GetLastChange(a); });
  }
  int TestPortMapping(int a, void* b, const char16_t* c) override {
    return Call("TestPortMapping", [&] { return engine_.TestPortMapping(a, b, c); });
  }
  int StopService() override {
    return Call("StopService", [&] { return engine_.StopService(); });
  }
  int GetConnectionInformation(corvane_connection_information* a) override {
    return Call("GetConnectionInformation", [&] { return engine_.GetConnectionInformation(a); });
  }
  int SetTempDirectory(const char16_t* a) override {
    return Call("SetTempDirectory", [&] { return engine_.SetTempDirectory(a); });
  }

 private:
  // Runs f exactly once and hands back its result unchanged; since f runs before Call returns, the
  // lambdas may capture the caller's arguments by reference.
  template <class F>
  int Call(const std::string& name, F&& f) {
    // Looked up with find because a name without a script is normal and must not add an empty
    // queue to the map.
    auto a = advances_.find(name);
    if (a != advances_.end() && !a->second.empty()) {
      // The clock moves before the first snapshot and before the engine runs, so whatever reads
      // this clock during the call already sees the later time.
      clock_.AdvanceMs(a->second.front());
      a->second.pop_front();
    }
    // Logged ahead of the forwarded call, so a call that returns an error is listed too.
    calls.push_back(name);
    last = task_.GetProgress();
    Note(last.state);
    const int result = f();
    // Taken after the engine returns, which catches a state that changed during the call. A state
    // entered and left again between two snapshots is not recorded.
    after[name] = task_.GetProgress();
    Note(after[name].state);
    return result;
  }
  void Note(uint32_t state) {
    // The empty check comes first because back() on an empty vector is undefined.
    if (states.empty() || states.back() != state) states.push_back(state);
  }

  fakes::FakeEngine& engine_;
  kcore::TaskImpl& task_;
  kcore::ManualClock& clock_;
  std::map<std::string, std::deque<uint64_t>> advances_;
};
