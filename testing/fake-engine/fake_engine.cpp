/*
 * Keeps a table of folders in memory and answers the engine interface from it. Every interface
 * method first goes through Enter(), which records the call, may block it, and may supply a result
 * scripted by the test; only without one does the method do its own work on the table, and several
 * methods have none and return 0. The scripting methods and the interface methods share the table,
 * scripts and counters under lock_. Callers receive folder records as FolderView copies, so later
 * changes to the table do not reach them until a refresh.
 */
#include "testing/fake-engine/fake_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fakes {
namespace {

// EngineOpName() indexes this by the numeric value of the op, so the order must match the EngineOp
// enumerators; a name inserted out of place shifts the ones after it.
const char* const kOpNames[] = {
    "CreateFolderTorrent", "ImportFolder", "AddFolderFromTorrentString", "CreateUpdateInformation",
    "BeginFolderDownload", "CommitFolderUpdate", "DeleteObsoleteFiles", "RemoveFolder",
    "StopFolder", "RestartFolder", "GetDownloadProgress", "GetFolderStatus",
    "GetTransferStatistics", "SetConnectionLimit", "GetFolderInfo", "RefreshFolderInfo",
    "EnumFolders", "FreeFolderList", "GetLastChange", "TestPortMapping",
    "StopService", "GetConnectionInformation", "SetTempDirectory",
};

// Uses all 16 bytes, zeros included, so ids that differ only after a zero byte keep separate
// scripts. FolderIdText() stops at the first zero and is for reading, not for lookup.
std::string key(const corvane_id& id) { return std::string(reinterpret_cast<const char*>(id.bytes), 16); }

bool sameId(const corvane_id& a, const corvane_id& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

// Only A to Z are folded; other letters must match exactly for samePath() to call two roots equal.
char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

bool samePath(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return foldAscii(x) == foldAscii(y); });
}

constexpr uint32_t kStatusSuspended = 8;
constexpr uint32_t kThrottleUnits = 1234;

}  // namespace

const char* EngineOpName(EngineOp op) { return kOpNames[size_t(op)]; }

// The id is the decimal text of the number padded with zero bytes: 730 gives the characters 7, 3,
// 0 and 13 zeros. The largest 32-bit number has 10 digits, so it always fits in 16 bytes.
corvane_id GameFolderId(uint32_t gameId) {
  corvane_id id{};
  const std::string text = std::to_string(gameId);
  std::memcpy(id.bytes, text.data(), text.size());
  return id;
}

std::string FolderIdText(const corvane_id& id) {
  const char* p = reinterpret_cast<const char*>(id.bytes);
  // An id that fills all 16 bytes has no terminating zero, so the scan is bounded.
  return std::string(p, strnlen(p, 16));
}

// A folder record as the caller sees it. Views of GetFolderInfo are the caller's (Release frees
// them); views of a folder list live until FreeFolderList.
class FakeEngine::FolderView final : public CFolderInfo {
 public:
  // Takes a copy, so the view stays readable after the folder is changed or removed in the engine.
  FolderView(const FakeFolder& folder, bool owned) : f_(folder), owned_(owned) {}
  ~FolderView() = default;

  void Release() override {
    // For a view in a list this does nothing, since the list owns it and deleting it here would
    // free it twice.
    if (owned_) delete this;
  }
  const corvane_id* GetFolderId() override { return &f_.folderId; }
  const corvane_id* GetContentId() override { return &f_.contentId; }
  uint64_t GetTotalBytes() override { return f_.totalBytes; }
  uint64_t GetBytesToUpdate() override { return f_.bytesToUpdate; }
  uint32_t GetTimeStamp() override { return f_.timeStamp; }
  uint32_t GetUpdateTime() override { return f_.updateTime; }
  uint64_t GetOwnerId() override { return f_.ownerId; }
  // The pointer refers to the view's own string, so it lasts only until the view is refreshed or
  // freed.
  const char16_t* GetFolderRoot() override { return f_.root.c_str(); }
  uint32_t GetFolderRootLength() override { return uint32_t(f_.root.size()); }
  const char16_t* GetTmpFile() override { return f_.tmpFile.c_str(); }
  uint32_t GetTmpFileLength() override { return uint32_t(f_.tmpFile.size()); }
  const char16_t* GetLastTmpFile() override { return u""; }
  uint32_t GetLastTmpFileLength() override { return 0; }
  const char* GetTrackerList() override { return ""; }
  uint32_t GetTrackerListByteLength() override { return 0; }
  // The status word packs its fields from the low end: status in bits 0 to 3, last status from bit
  // 8, priority in bits 16 to 23, comparing mode from bit 24. For 0x02050409 the base status is 1,
  // the status 9 (1 plus the suspended bit 8), the last status 4, the priority 5 and the mode 2.
  uint32_t GetBaseStatus() override { return f_.statusWord & 7; }
  uint32_t GetStatus() override { return f_.statusWord & 0xF; }
  uint32_t GetLastStatus() override { return (f_.statusWord >> 8) & 0xF; }
  uint32_t GetPriority() override { return (f_.statusWord >> 16) & 0xFF; }
  uint32_t GetComparingMode() override { return f_.statusWord >> 24; }
  bool IsError() override { return (f_.statusWord & 0xF) == 15; }
  bool IsSuspended() override { return (f_.statusWord & kStatusSuspended) != 0; }
  // Answering false also stamps the time, so asking has an effect. After a stamp at 5000, 6233 is
  // still recent and 6234 is not. The unsigned difference stays right when the clock wraps past
  // zero. A new view has stamp 0, so any time below 1234 counts as recent.
  bool IsRecentlyRefreshed(uint32_t now) override {
    if (now - accessTime_ < kThrottleUnits) return true;
    accessTime_ = now;
    return false;
  }

  // The fresh record of a refresh; the view keeps its own access time.
  void Refresh(const FakeFolder& fresh) { f_ = fresh; }

 private:
  FakeFolder f_;
  const bool owned_;
  uint32_t accessTime_ = 0;
};

// Callers hold a pointer to this cast to corvane_bstr. It owns its views, so deleting the list
// frees them all.
struct FakeEngine::FolderList {
  std::vector<std::unique_ptr<FolderView>> views;
};

FakeEngine::FakeEngine() = default;

FakeEngine::~FakeEngine() {
  // Frees the lists that callers did not give back. Views from GetFolderInfo() are not tracked
  // here and remain the caller's to release.
  for (FolderList* list : lists_) delete list;
}

// --- scripting ---

void FakeEngine::AddFolder(const FakeFolder& folder) {
  std::lock_guard<std::mutex> lock(lock_);
  if (FakeFolder* f = FindLocked(folder.folderId)) {
    *f = folder;
  } else {
    folders_.push_back(folder);
  }
  ChangedLocked();
}

bool FakeEngine::HasFolder(const corvane_id& folderId) const {
  std::lock_guard<std::mutex> lock(lock_);
  return std::any_of(folders_.begin(), folders_.end(), [&](const FakeFolder& f) { return sameId(f.folderId, folderId); });
}

// An unknown id gives a default record, so use HasFolder() to tell it from a real one.
FakeFolder FakeEngine::Folder(const corvane_id& folderId) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const FakeFolder& f : folders_)
    if (sameId(f.folderId, folderId)) return f;
  return {};
}

size_t FakeEngine::FolderCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return folders_.size();
}

// Replaces the words not yet served. GetFolderStatus() takes one per call, and the last one taken
// stays in the folder. The script is kept by id, so it may be set before the folder exists and
// survives its removal.
void FakeEngine::ScriptStatus(const corvane_id& folderId, std::vector<uint32_t> words) {
  std::lock_guard<std::mutex> lock(lock_);
  scripts_[key(folderId)].status.assign(words.begin(), words.end());
}

// Keyed by folder id, although GetDownloadProgress() is asked by content id and finds the folder
// first.
void FakeEngine::ScriptProgress(const corvane_id& folderId, std::vector<corvane_download_progress> records) {
  std::lock_guard<std::mutex> lock(lock_);
  scripts_[key(folderId)].progress.assign(records.begin(), records.end());
}

void FakeEngine::RegisterTorrentString(const std::u16string& text, const corvane_id& folderId,
                                       const corvane_id& contentId, uint64_t totalBytes, uint32_t timeStamp) {
  std::lock_guard<std::mutex> lock(lock_);
  torrents_[text] = Torrent{folderId, contentId, totalBytes, timeStamp};
}

void FakeEngine::SetConnectionInformation(const corvane_connection_information& info) {
  std::lock_guard<std::mutex> lock(lock_);
  connection_ = info;
}

corvane_connection_information FakeEngine::ConnectionInformation() const {
  std::lock_guard<std::mutex> lock(lock_);
  return connection_;
}

// Holds for every later call until cleared, except where a queued result comes first. Any value
// replaces the method's own work, so even 0 leaves the folder table untouched.
void FakeEngine::SetResult(EngineOp op, int result) {
  std::lock_guard<std::mutex> lock(lock_);
  results_[op] = result;
}

void FakeEngine::ClearResult(EngineOp op) {
  std::lock_guard<std::mutex> lock(lock_);
  results_.erase(op);
}

// Adds behind results still waiting. Each serves one call and goes ahead of SetResult() and the
// hook.
void FakeEngine::QueueResults(EngineOp op, std::vector<int> results) {
  std::lock_guard<std::mutex> lock(lock_);
  queued_[op].insert(queued_[op].end(), results.begin(), results.end());
}

// The hook runs only when no queued or fixed result applies, and its return value then replaces
// the method's own work. An empty function brings that work back.
void FakeEngine::OnCall(EngineOp op, std::function<int(const EngineCall&)> hook) {
  std::lock_guard<std::mutex> lock(lock_);
  hooks_[op] = std::move(hook);
}

// Arms one call only. The usual order is BlockNext(), start the call on another thread,
// WaitBlocked(), then Unblock().
void FakeEngine::BlockNext(EngineOp op) {
  std::lock_guard<std::mutex> lock(lock_);
  blocks_[op] = Block{true, false, false};
}

bool FakeEngine::WaitBlocked(EngineOp op, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  // Enter() resets the block once the call moves on, so wait for the arrival before calling
  // Unblock().
  return blockChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return blocks_[op].arrived; });
}

void FakeEngine::Unblock(EngineOp op) {
  std::lock_guard<std::mutex> lock(lock_);
  // If the armed call has not arrived yet, this stays set and lets it through without a stop.
  blocks_[op].released = true;
  blockChanged_.notify_all();
}

std::vector<std::string> FakeEngine::Calls() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> out;
  for (const EngineCall& c : calls_)
    out.push_back(c.folder.empty() ? EngineOpName(c.op) : std::string(EngineOpName(c.op)) + " " + c.folder);
  return out;
}

std::vector<EngineCall> FakeEngine::CallRecords() const {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

size_t FakeEngine::CallCount(EngineOp op) const {
  std::lock_guard<std::mutex> lock(lock_);
  return size_t(std::count_if(calls_.begin(), calls_.end(), [&](const EngineCall& c) { return c.op == op; }));
}

uint32_t FakeEngine::ChangeCounter() const {
  std::lock_guard<std::mutex> lock(lock_);
  return changes_;
}

// Returns true when the test supplied the result, and the caller must then return it without doing
// its own work. On false, result is left as it was, which is why methods without work of their own
// can ignore the return value and give back their initial 0. The order is record, block, queued
// result, fixed result, hook.
bool FakeEngine::Enter(EngineOp op, const corvane_id* folderId, void* progress, int& result, const char16_t* path,
                       const char16_t* text) {
  EngineCall call{op, folderId ? FolderIdText(*folderId) : std::string(), progress, path ? path : u"",
                  text ? text : u""};
  std::function<int(const EngineCall&)> hook;
  {
    std::unique_lock<std::mutex> lock(lock_);
    // Recorded before any block, so a test can see a call that is still held up.
    calls_.push_back(call);
    if (auto b = blocks_.find(op); b != blocks_.end() && b->second.armed) {
      // Disarmed before the wait, which gives up the lock, so a second call of the same op passes
      // instead of blocking too.
      b->second.armed = false;
      b->second.arrived = true;
      blockChanged_.notify_all();
      // The result is chosen after this wait, so results set while the call is blocked still apply
      // to it.
      blockChanged_.wait(lock, [&] { return blocks_[op].released; });
      blocks_[op] = Block{};
    }
    if (auto q = queued_.find(op); q != queued_.end() && !q->second.empty()) {
      result = q->second.front();
      q->second.pop_front();
      return true;
    }
    if (auto r = results_.find(op); r != results_.end()) {
      result = r->second;
      return true;
    }
    if (auto h = hooks_.find(op); h != hooks_.end()) hook = h->second;
  }
  if (!hook) return false;
  // Run on a copy and without the lock, so the hook may call back into the engine; lock_ is not
  // recursive and would deadlock.
  result = hook(call);
  return true;
}

// The caller must hold lock_ and keep holding it while using the pointer, which is also lost when
// folders_ grows or shrinks.
FakeFolder* FakeEngine::FindLocked(const corvane_id& folderId) {
  for (FakeFolder& f : folders_)
    if (sameId(f.folderId, folderId)) return &f;
  return nullptr;
}

// --- corvane_interface ---

int FakeEngine::CreateFolderTorrent(const corvane_id* folder_id, const char16_t*, uint64_t, int, const char16_t*,
                                    char16_t*, fs_progress* progress) {
  int r = 0;
  Enter(EngineOp::CreateFolderTorrent, folder_id, progress, r);
  return r;
}

int FakeEngine::ImportFolder(const corvane_id* folder_id, const char16_t* folder_path, const char16_t* reserved,
                             char16_t*) {
  int r = 0;
  // The one method that hands a path and text to Enter(), so only its call records carry them.
  Enter(EngineOp::ImportFolder, folder_id, nullptr, r, folder_path, reserved);
  return r;
}

int FakeEngine::AddFolderFromTorrentString(const char16_t* torrent_string, const char16_t*,
                                           const char16_t* folder_path, const char16_t*, uint32_t priority,
                                           corvane_id* folder_id_out) {
  int r = 0;
  if (Enter(EngineOp::AddFolderFromTorrentString, nullptr, nullptr, r)) return r;
  std::lock_guard<std::mutex> lock(lock_);
  // A null string is treated like an unregistered one, and both return 123.
  auto t = torrent_string ? torrents_.find(torrent_string) : torrents_.end();
  if (t == torrents_.end()) return 123;
  const std::u16string path = folder_path ? folder_path : u"";
  // Every key given selects folders of its own: the id, the root, the content.
  const size_t before = folders_.size();
  // One match is enough, so adding known content under a new id or root drops the old folder. An
  // empty path matches no root; otherwise all folders without a root would go.
  std::erase_if(folders_, [&](const FakeFolder& f) {
    return sameId(f.folderId, t->second.folderId) || (!path.empty() && samePath(f.root, path)) ||
           sameId(f.contentId, t->second.contentId);
  });
  if (folders_.size() != before) ChangedLocked();
  FakeFolder f;
  f.folderId = t->second.folderId;
  f.contentId = t->second.contentId;
  f.root = path;
  f.totalBytes = t->second.totalBytes;
  f.timeStamp = t->second.timeStamp;
  // Only the low 8 bits of the priority are kept: 300 becomes 44.
  f.statusWord = PackStatus(0, 0, uint8_t(priority));
  folders_.push_back(f);
  ChangedLocked();
  if (folder_id_out) *folder_id_out = f.folderId;
  return 0;
}

int FakeEngine::CreateUpdateInformation(const corvane_id* folder_id, uint32_t, fs_progress* progress) {
  int r = 0;
  Enter(EngineOp::CreateUpdateInformation, folder_id, progress, r);
  return r;
}

int FakeEngine::BeginFolderDownload(const corvane_id* folder_id, uint64_t total_bytes, uint64_t bytes_to_update,
                                    uint32_t comparing_mode) {
  int r = 0;
  if (Enter(EngineOp::BeginFolderDownload, folder_id, nullptr, r)) return r;
  // Checked after Enter(), so a call with a null id is still recorded and a scripted result still
  // wins. The other methods keep the same order.
  if (!folder_id) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  FakeFolder* f = FindLocked(*folder_id);
  if (!f) return 2;
  f->totalBytes = total_bytes;
  f->bytesToUpdate = bytes_to_update;
  // Replaces the top byte and keeps the rest: 0x00050001 with mode 2 becomes 0x02050001.
  f->statusWord = (f->statusWord & 0x00FFFFFFu) | (comparing_mode & 0xF) << 24;
  ChangedLocked();
  return 0;
}

int FakeEngine::CommitFolderUpdate(const corvane_id* folder_id, char16_t*, fs_progress* progress) {
  int r = 0;
  Enter(EngineOp::CommitFolderUpdate, folder_id, progress, r);
  return r;
}

int FakeEngine::DeleteObsoleteFiles(const corvane_id* folder_id, fs_progress* progress) {
  int r = 0;
  Enter(EngineOp::DeleteObsoleteFiles, folder_id, progress, r);
  return r;
}

int FakeEngine::RemoveFolder(const corvane_id* folder_id) {
  int r = 0;
  if (Enter(EngineOp::RemoveFolder, folder_id, nullptr, r)) return r;
  if (!folder_id) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  // Removing an unknown folder also returns 0, but does not count as a change.
  if (std::erase_if(folders_, [&](const FakeFolder& f) { return sameId(f.folderId, *folder_id); }) != 0)
    ChangedLocked();
  return 0;
}

int FakeEngine::StopFolder(const corvane_id* folder_id) {
  int r = 0;
  if (Enter(EngineOp::StopFolder, folder_id, nullptr, r)) return r;
  if (!folder_id) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  // An unknown folder is no error here, whereas RestartFolder() returns 2 for it.
  if (FakeFolder* f = FindLocked(*folder_id)) {
    // Sets one bit and leaves the base status alone, so a restart brings it back: 1 becomes 9,
    // then 1 again.
    f->statusWord |= kStatusSuspended;
    ChangedLocked();
  }
  return 0;
}

int FakeEngine::RestartFolder(const corvane_id* folder_id) {
  int r = 0;
  if (Enter(EngineOp::RestartFolder, folder_id, nullptr, r)) return r;
  if (!folder_id) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  FakeFolder* f = FindLocked(*folder_id);
  if (!f) return 2;
  f->statusWord &= ~kStatusSuspended;
  ChangedLocked();
  return 0;
}

int FakeEngine::GetDownloadProgress(corvane_download_progress* progress) {
  int r = 0;
  if (Enter(EngineOp::GetDownloadProgress, nullptr, nullptr, r)) return r;
  if (!progress) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  // The caller passes the content id in the record that is also the output.
  const auto f = std::find_if(folders_.begin(), folders_.end(),
                              [&](const FakeFolder& x) { return sameId(x.contentId, progress->content_id); });
  if (f == folders_.end()) return 2;
  FolderScript& s = scripts_[key(f->folderId)];
  // Each call takes one record; once they run out, the last one is repeated. Before any script, it
  // is the default record.
  if (!s.progress.empty()) {
    s.lastProgress = s.progress.front();
    s.progress.pop_front();
  }
  // Saved because the scripted record overwrites the whole structure, and the caller should get
  // back the id it asked for.
  const corvane_id content = progress->content_id;
  *progress = s.lastProgress;
  progress->content_id = content;
  return 0;
}

int FakeEngine::GetFolderStatus(const corvane_id* folder_id, uint32_t* status) {
  int r = 0;
  if (Enter(EngineOp::GetFolderStatus, folder_id, nullptr, r)) return r;
  if (!folder_id || !status) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  FakeFolder* f = FindLocked(*folder_id);
  if (!f) return 2;
  if (auto s = scripts_.find(key(*folder_id)); s != scripts_.end() && !s->second.status.empty()) {
    // The scripted word is stored in the folder, so GetFolderInfo() and EnumFolders() show it too.
    // The change counter is not touched.
    f->statusWord = s->second.status.front();
    s->second.status.pop_front();
  }
  *status = f->statusWord;
  return 0;
}

int FakeEngine::GetTransferStatistics(corvane_transfer_statistics* out) {
  int r = 0;
  if (Enter(EngineOp::GetTransferStatistics, nullptr, nullptr, r)) return r;
  if (!out) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  *out = connection_.statistics;
  return 0;
}

int FakeEngine::SetConnectionLimit(uint32_t, uint32_t, uint32_t max_receive_rate, uint32_t max_send_rate) {
  int r = 0;
  if (Enter(EngineOp::SetConnectionLimit, nullptr, nullptr, r)) return r;
  std::lock_guard<std::mutex> lock(lock_);
  // The service takes the rates; the connection limits come from its own settings.
  connection_.statistics.max_receive_rate_limit = max_receive_rate;
  // Written into the shared connection record, so GetTransferStatistics() and
  // GetConnectionInformation() both report the new limits.
  connection_.statistics.max_send_rate_limit = max_send_rate;
  return 0;
}

int FakeEngine::GetFolderInfo(const corvane_id* folder_id, CFolderInfo** out) {
  int r = 0;
  // Cleared before Enter(), so the caller finds null after any scripted result, even a scripted 0.
  if (out) *out = nullptr;
  if (Enter(EngineOp::GetFolderInfo, folder_id, nullptr, r)) return r;
  if (!folder_id || !out) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  FakeFolder* f = FindLocked(*folder_id);
  if (!f) return 2;
  *out = new FolderView(*f, true);
  return 0;
}

int FakeEngine::RefreshFolderInfo(CFolderInfo* folder, uint32_t now) {
  int r = 0;
  // Gives null for a null pointer or an object of another class; such a call is recorded without a
  // folder and returns 87.
  auto* view = dynamic_cast<FolderView*>(folder);
  if (Enter(EngineOp::RefreshFolderInfo, view ? view->GetFolderId() : nullptr, nullptr, r)) return r;
  if (!view) return 87;
  // Within the throttle time this reports success and leaves the old data in the view.
  if (view->IsRecentlyRefreshed(now)) return 0;
  std::lock_guard<std::mutex> lock(lock_);
  FakeFolder* f = FindLocked(*view->GetFolderId());
  if (!f) return 2;
  view->Refresh(*f);
  return 0;
}

int FakeEngine::EnumFolders(uint32_t get_all, corvane_bstr* list_out, corvane_folder_callback callback,
                            uint64_t user_value) {
  int r = 0;
  if (list_out) *list_out = nullptr;
  if (Enter(EngineOp::EnumFolders, nullptr, nullptr, r)) return r;
  if (!list_out) return 87;
  auto list = std::make_unique<FolderList>();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Unless get_all is set, folders whose low status byte is exactly 4 are left out.
    for (const FakeFolder& f : folders_)
      if (get_all != 0 || (f.statusWord & 0xFF) != 4) list->views.push_back(std::make_unique<FolderView>(f, false));
    // With nothing to show, the caller gets 0 and a null list, and the callback is not run.
    if (list->views.empty()) return 0;
    lists_.insert(list.get());
  }
  // The lock is released by now, so a callback may call the engine. The views it gets belong to
  // the list and must not be kept beyond FreeFolderList().
  if (callback)
    for (auto& v : list->views) callback(v.get(), user_value);
  *list_out = reinterpret_cast<corvane_bstr>(list.release());
  return 0;
}

int FakeEngine::FreeFolderList(corvane_bstr list) {
  int r = 0;
  if (Enter(EngineOp::FreeFolderList, nullptr, nullptr, r)) return r;
  if (!list) return 0;
  auto* l = reinterpret_cast<FolderList*>(list);
  std::lock_guard<std::mutex> lock(lock_);
  // Only the address is compared before anything is deleted, so a list already freed or never
  // handed out returns 87 without being read.
  if (lists_.erase(l) == 0) return 87;
  delete l;
  return 0;
}

int FakeEngine::GetLastChange(uint32_t* change) {
  int r = 0;
  if (Enter(EngineOp::GetLastChange, nullptr, nullptr, r)) return r;
  if (!change) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  *change = changes_;
  return 0;
}

int FakeEngine::TestPortMapping(int, void*, const char16_t*) {
  int r = 0;
  Enter(EngineOp::TestPortMapping, nullptr, nullptr, r);
  return r;
}

int FakeEngine::StopService() {
  int r = 0;
  // Only recorded; the engine keeps answering calls afterwards.
  Enter(EngineOp::StopService, nullptr, nullptr, r);
  return r;
}

int FakeEngine::GetConnectionInformation(corvane_connection_information* out) {
  int r = 0;
  if (Enter(EngineOp::GetConnectionInformation, nullptr, nullptr, r)) return r;
  if (!out) return 87;
  std::lock_guard<std::mutex> lock(lock_);
  *out = connection_;
  return 0;
}

int FakeEngine::SetTempDirectory(const char16_t*) {
  // The directory itself is not passed on, so the call record shows only that the method was
  // called.
  int r = 0;
  Enter(EngineOp::SetTempDirectory, nullptr, nullptr, r);
  return r;
}

}  // namespace fakes
