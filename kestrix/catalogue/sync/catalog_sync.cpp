/*
 * Keeps an in-memory copy of the cloud catalogue current from a background thread, which wakes on
 * a kick or after the refresh interval. A round checks the version, obtains the archive by
 * download or from the history file, unzips and parses it, merges it into the game table and then
 * runs the follow-up steps. The catalogue, the messages and the pending ids have a lock each, and
 * the thread handle and its events share another. The setters take no lock, so they have to be
 * called before Start.
 */
#include "kestrix/catalogue/sync/catalog_sync.h"

#include <new>
#include <system_error>
#include <utility>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/sync/catalog_config.h"
#include "kestrix/catalogue/sync/catalog_xml_reader.h"
#include "kestrix/common/http/pl_http.h"
#include "kestrix/common/log.h"
#include "kestrix/common/zip/zip_archive.h"
#include "kestrix/common/zip/zip_result.h"
#include "platform/paths.h"
#include "platform/waitable.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {

constexpr uint32_t kZipOpenFailed = 0x200;
// The largest archive either transport can deliver is the largest one worth reading back.
constexpr uint64_t kMaxHistoryBytes = kMaxDownloadBytes;

// An abandoned sync thread finishes its step without touching anything shared.
bool mayAct() { return !platform::Thread::currentIsAbandoned(); }

}  // namespace

// The object is never deleted; the registered shutdown step ends its thread instead of a static
// destructor. Initialising the static runs once even with concurrent callers, so the step is
// registered once.
CatalogSync& CatalogSync::Instance() {
  static CatalogSync* const instance = [] {
    auto* sync = new CatalogSync();
    RegisterShutdown(ShutdownStage::CatalogueSync, "CatalogSync", [sync](bool) { sync->Stop(); });
    return sync;
  }();
  return *instance;
}

// The quit event is manual-reset: once set it stays set, so the thread loop, the transfers and
// other waiters can all see it.
CatalogSync::CatalogSync(CatalogSyncTimings timings)
    : timings_(timings), quit_(std::make_shared<platform::Event>(platform::EventReset::Manual)) {
  requests_.quitEvent = quit_;
  requests_.timeouts = timings.requests;
  requests_.addMessage = [this](std::string line) { AppendMessage(std::move(line)); };
}

CatalogSync::~CatalogSync() {
  Stop();
  // Stop may have given up waiting while the thread still uses this object, so destruction has to
  // wait until that thread has finished.
  if (abandonedFinished_) abandonedFinished_->wait();
}

void CatalogSync::SetMerger(std::shared_ptr<ICatalogMerger> merger) { merger_ = std::move(merger); }
void CatalogSync::SetServerWriter(std::shared_ptr<ICatalogServerWriter> writer) { writer_ = std::move(writer); }
void CatalogSync::SetPendingGameIdsSource(std::function<std::vector<uint32_t>()> source) {
  pendingSource_ = std::move(source);
}
void CatalogSync::SetFatalNotice(std::shared_ptr<IFatalNotice> notice) { requests_.fatalNotice = std::move(notice); }

std::string CatalogSync::HistoryPath() { return platform::joinPath(platform::dataDir(), "history"); }

bool CatalogSync::Start(std::shared_ptr<platform::Event> appExitEvent) {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (thread_.joinable()) return false;
  // After a Stop the old event is replaced, not reset: a thread left behind still holds it in Run
  // and must keep finding it set.
  if (quit_->isSet()) {
    quit_ = std::make_shared<platform::Event>(platform::EventReset::Manual);
    requests_.quitEvent = quit_;
  }
  auto refresh = std::make_shared<platform::Event>(platform::EventReset::Auto);
  appExit_ = std::move(appExitEvent);
  try {
    thread_ = platform::Thread([this, quit = quit_, refresh] { Run(quit, refresh); }, "catalog-sync");
  } catch (const std::system_error& e) {
    kxlog()->error("catalogue sync thread not started: {}", e.what());
    return false;
  }
  // Published only once the thread exists, so Kick has no effect after a failed start. Setting the
  // event at once makes the first refresh run without waiting for the interval.
  refresh_ = std::move(refresh);
  refresh_->set();
  return true;
}

void CatalogSync::Stop() {
  platform::Thread thread;
  std::shared_ptr<platform::Event> quit;
  {
    std::lock_guard<std::mutex> lock(handleLock_);
    quit = quit_;
    // Moving the handle out lets the wait below run without the lock, so Kick and QuitEvent are
    // not held up. A second Stop finds no joinable thread and skips the wait.
    thread = std::move(thread_);
  }
  quit->set();
  if (thread.joinable() && !thread.joinFor(timings_.stopWaitMs)) {
    kxlog()->warn("catalogue sync did not end within {} ms; it is left to finish alone", timings_.stopWaitMs);
    std::lock_guard<std::mutex> lock(handleLock_);
    // Kept for the destructor, which waits on it.
    abandonedFinished_ = thread.finishedEvent();
    thread.abandon();
  }
  std::lock_guard<std::mutex> lock(handleLock_);
  refresh_.reset();
}

// Kicks do not add up: the event is auto-reset, so several calls during one refresh lead to one
// more. After Stop there is no event and the call does nothing.
void CatalogSync::Kick() {
  std::shared_ptr<platform::Event> refresh;
  {
    std::lock_guard<std::mutex> lock(handleLock_);
    refresh = refresh_;
  }
  if (refresh) refresh->set();
}

bool CatalogSync::QuitRequested() const { return quit_->isSet(); }

std::shared_ptr<platform::Event> CatalogSync::QuitEvent() {
  std::lock_guard<std::mutex> lock(handleLock_);
  return quit_;
}

// The lock is released before the wait starts, and the returned pointer keeps the event alive even
// if Start installs a new one.
bool CatalogSync::WaitForQuit(uint32_t timeoutMs) { return QuitEvent()->wait(timeoutMs); }

void CatalogSync::Run(std::shared_ptr<platform::Event> quit, std::shared_ptr<platform::Event> refresh) {
  for (;;) {
    // Quit comes first in the list: when both are set, the lowest index wins and no refresh
    // starts on the way out.
    const uint32_t woke = platform::waitForMultiple({quit.get(), refresh.get()}, false, timings_.refreshIntervalMs);
    // Index 1 (refresh) and the timeout lead to a round; quit at index 0 ends the loop, and so
    // does a failed wait.
    if (woke != platform::kWaitObject0 + 1 && woke != platform::kWaitTimeout) break;
    if (RunOnce() == RefreshOutcome::Exit) break;
  }
}

// The transport is read from the settings for each round, so a change takes effect without a
// restart. A failed refresh still gets its follow-up steps; Exit skips them.
RefreshOutcome CatalogSync::RunOnce() {
  const RefreshOutcome outcome = Refresh(catalogueRefreshType() == uint32_t(kRefreshTypeCurl));
  if (outcome != RefreshOutcome::Exit) AfterRefresh();
  return outcome;
}

void CatalogSync::AfterRefresh() {
  if (!mayAct()) return;
  if (merger_) {
    merger_->MarkSpecialGamesForUpdate();
    merger_->RemoveWithdrawnGames(*this);
  }
  {
    std::lock_guard<std::recursive_mutex> lock(pendingLock_);
    // Cleared first, so without a source the list is empty rather than left over from the previous
    // round.
    pendingGameIds_.clear();
    if (pendingSource_) pendingGameIds_ = pendingSource_();
  }
  // Asked again because Stop may have abandoned this thread during the steps above.
  if (writer_ && mayAct()) writer_->WriteCatalogueToServer(*this);
}

RefreshOutcome CatalogSync::Refresh(bool curl) {
  const VersionCheck check = curl ? CheckVersionWinHttp(requests_) : CheckVersionHttplib(requests_);
  if (check == VersionCheck::Exit) return RefreshOutcome::Exit;
  if (check != VersionCheck::Download) {
    if (!curl) kxlog()->info("game data list not need download");
    ReadHistoryIntoEmptyCatalogue();
    return check == VersionCheck::Current ? RefreshOutcome::Current : RefreshOutcome::Failed;
  }

  std::string bytes;
  const bool downloaded = curl ? DownloadListWinHttp(requests_, bytes) : DownloadListHttplib(requests_, bytes);
  // A failed download falls back to the history file. The flag stays false, so with 41 stored and
  // 42 offered the stored version remains 41 and the next check still sees a difference.
  if (downloaded) {
    // An empty body is not kept, as it would replace the last archive.
    if (!bytes.empty()) WriteHistory(bytes);
  } else if (!LoadHistory(bytes)) {
    return RefreshOutcome::Failed;
  }
  if (!curl) kxlog()->info("game data list download finish");

  std::string xml;
  const bool unzipped = UnzipList(bytes, xml);
  std::string().swap(bytes);  // the archive is not needed while the document is parsed
  if (!unzipped) {
    kxlog()->info("unzip gamedata error");
    return RefreshOutcome::Failed;
  }
  RefreshOutcome outcome = RefreshOutcome::Failed;
  ParseList(xml, true, downloaded, outcome);
  return outcome;
}

// Used when nothing is to be downloaded: it fills the map in memory but passes merge as false, so
// the game table is not written. The file is read and unzipped without the catalogue lock.
void CatalogSync::ReadHistoryIntoEmptyCatalogue() {
  {
    std::lock_guard<std::recursive_mutex> lock(catalogueLock_);
    if (!catalogue_.empty()) return;
  }
  std::string bytes, xml;
  if (!LoadHistory(bytes)) return;
  if (!UnzipList(bytes, xml)) {
    kxlog()->info("unzip gamedata error");
    return;
  }
  std::string().swap(bytes);
  // ParseList leaves this unset when it succeeds without merging, so it must not be read.
  RefreshOutcome ignored;
  if (ParseList(xml, false, false, ignored)) {
    std::lock_guard<std::recursive_mutex> lock(catalogueLock_);
    kxlog()->info("catalogue read from the kept list: {} games", catalogue_.size());
  }
}

// An empty file counts as a failure, so true means there are bytes to unzip.
bool CatalogSync::LoadHistory(std::string& bytes) {
  bytes.clear();
  uint32_t err = 0;
  try {
    err = platform::readWholeFile(HistoryPath(), kMaxHistoryBytes, bytes);
  } catch (const std::bad_alloc&) {
    kxlog()->info("no enough memory to get gamedata");
    return false;
  }
  if (err != 0) {
    kxlog()->info("read local gamedata err={}", err);
    return false;
  }
  if (bytes.empty()) {
    kxlog()->info("read local gamedata ,no data");
    return false;
  }
  return true;
}

void CatalogSync::WriteHistory(const std::string& bytes) {
  if (!mayAct()) return;
  // A failed write is only logged; the refresh goes on with the bytes in memory.
  if (uint32_t err = platform::replaceFileAtomically(HistoryPath(), bytes); err != 0)
    kxlog()->error("write local gamedata err={}", err);
}

bool CatalogSync::UnzipList(const std::string& archive, std::string& xml) {
  xml.clear();
  // Stays in place when the archive cannot be opened, so the message below then reports 0x200.
  uint32_t code = kZipOpenFailed;
  if (auto zip = ZipArchive::OpenMemory(archive.data(), archive.size())) {
    // The catalogue is taken from the first entry, whatever its name.
    code = zip->ExtractEntry(0, xml);
    zip->Close();
  }
  if (code == kZipOk) return true;
  std::string().swap(xml);
  AppendMessage(fmt::format("gamelist unzip gamelist file fail:0x{:x}", code));
  return false;
}

// Returns whether the document parsed, even when the merge then failed; the merge result goes into
// outcome. Clearing, parsing and merging happen under one hold of the catalogue lock, so
// CopyCatalogue and FindGame never see a half-filled map but wait meanwhile. The previous content
// is gone even if parsing fails.
bool CatalogSync::ParseList(const std::string& xml, bool merge, bool downloaded, RefreshOutcome& outcome) {
  auto appExit = appExit_;
  auto quit = quit_;
  auto exiting = [&] { return (appExit && appExit->isSet()) || quit->isSet(); };
  std::string parseError;
  {
    std::lock_guard<std::recursive_mutex> lock(catalogueLock_);
    catalogue_.clear();
    const CatalogParseResult parsed = parseCatalogueXml(xml, catalogue_, exiting);
    if (!parsed.failed()) {
      if (!merge) return true;
      // An abandoned thread leaves outcome as the caller set it, which in Refresh is Failed.
      if (!mayAct()) return true;
      const int failedRows = merger_ ? merger_->MergeCatalogue(*this) : 0;
      if (failedRows != 0) {
        kxlog()->error("flush data fail. HRESULT: {:x}, pl size: {}, row: {}", uint32_t(parsed.hr),
                       catalogue_.size(), failedRows);
        outcome = RefreshOutcome::Failed;
      } else {
        // Advanced only after a merge without failed rows; otherwise the next check posts the old
        // version again.
        if (downloaded) requests_.storedVersion = requests_.offeredVersion;
        kxlog()->info("flush data success {} rows", failedRows);
        outcome = downloaded ? RefreshOutcome::Merged : RefreshOutcome::FromHistory;
      }
      return true;
    }
    // Copied out so that the message is added after the catalogue lock is released.
    parseError = parsed.error;
  }
  AppendMessage(fmt::format("parse gamelist xml error: {}.", parseError));
  outcome = RefreshOutcome::Failed;
  return false;
}

void CatalogSync::AppendMessage(std::string line) {
  if (!mayAct()) return;
  std::lock_guard<std::recursive_mutex> lock(messageLock_);
  messages_.push_back(std::move(line));
}

std::vector<std::string> CatalogSync::TakeMessages() {
  std::vector<std::string> out;
  std::lock_guard<std::recursive_mutex> lock(messageLock_);
  // Swapping empties the shared list, so a line is handed out once.
  out.swap(messages_);
  return out;
}

size_t CatalogSync::LogMessages() {
  // Taken first, so the logging runs without the message lock.
  const std::vector<std::string> lines = TakeMessages();
  for (const auto& line : lines) kxlog()->error("{}", line);
  return lines.size();
}

// Hands the list over: a second call before the next refresh returns nothing.
std::vector<uint32_t> CatalogSync::TakePendingGameIds() {
  std::vector<uint32_t> out;
  std::lock_guard<std::recursive_mutex> lock(pendingLock_);
  out.swap(pendingGameIds_);
  return out;
}

void CatalogSync::CopyCatalogue(CatalogueMap& out) const {
  std::lock_guard<std::recursive_mutex> lock(catalogueLock_);
  out = catalogue_;
}

// Returns a copy, which stays valid when the next parse clears the map.
std::optional<CatalogGame> CatalogSync::FindGame(uint32_t gid) const {
  std::lock_guard<std::recursive_mutex> lock(catalogueLock_);
  auto it = catalogue_.find(gid);
  if (it == catalogue_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrix
