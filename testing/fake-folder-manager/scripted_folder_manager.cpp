/*
 * Turns each call into a line of text for its arguments, hands that to intercept, and goes on to
 * the folder table or the stored limits only when intercept returns false. The answer then passes
 * through done, which logs it and gives it back. Both read the calling thread's connection from
 * thread-local values, so bindConnection has to run on a thread before the calls it carries.
 * mutex_ covers the call counter, the positions in the scripted queues and the rate limits; the
 * change counter and the engine flag are atomics and are used without it.
 */
#include "testing/fake-folder-manager/scripted_folder_manager.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/text.h"

namespace fakefm {
namespace {

// -1 means that no connection was bound on this thread; a dropped call then has no socket to shut
// down.
thread_local int t_fd = -1;
// main.cpp has a variable of the same name in its own unnamed namespace. The two are separate, and
// its hooks pass the number to bindConnection to set this one.
thread_local uint32_t t_connection = 0;

constexpr HRESULT kNotReady = 21;

std::string idArg(const Guid* g) { return g ? hexOf(*g) : std::string("null"); }
// The length comes from the string's own count, so embedded zero units reach the log. Null prints
// without quotes, which keeps it apart from an empty string, printed as "".
std::string textArg(Bstr b) {
  return b ? "\"" + platform::utf16ToUtf8(std::u16string_view(b, platform::sysStringLen(b))) + "\"" : "null";
}
// Null and empty both become an empty string here, so the table can't tell them apart, though the
// log can.
std::u16string textOf(Bstr b) { return b ? std::u16string(b, platform::sysStringLen(b)) : std::u16string(); }

}  // namespace

// change_ and engineRunning_ are set from script_, not from the parameter, which has been moved
// from by then. This relies on script_ being declared before them in the class. Seeding does not
// raise change_, so a new manager reports the script's own value.
ScriptedFolderManager::ScriptedFolderManager(Script script, CallLog& log)
    : script_(std::move(script)), log_(log), change_(script_.change), engineRunning_(!script_.engineStopped) {
  for (const FolderSeed& s : script_.folders) {
    Folder f;
    f.folderId = s.folderId;
    f.contentId = s.contentId;
    f.status = s.status;
    f.priority = s.priority;
    f.totalBytes = s.totalBytes;
    f.root = s.root;
    f.updateTime = static_cast<uint32_t>(std::time(nullptr));
    table_.add(f);
  }
}

// The values stay on the thread until the next bind. A worker that serves several connections in
// turn must therefore bind again before each call.
void ScriptedFolderManager::bindConnection(int fd, uint32_t number) {
  t_fd = fd;
  t_connection = number;
}

// The caller must set *result to 0 first, because a non-zero value after the queue step is taken
// as a scripted answer. A scripted 0 uses up its place and lets the call go on: with the queue 21
// 21 0, the first two calls return 21, the third does its work, and so do later ones because the
// queue is spent.
bool ScriptedFolderManager::intercept(uint32_t slot, const std::string& args, HRESULT* result) {
  bool drop = false;
  {
    std::lock_guard lk(mutex_);
    // Counting starts at 1 and runs over all connections and methods together, so "drop 3" hits
    // the third call of the process. A dropped call leaves its method's scripted queue where it
    // was.
    const uint64_t n = ++calls_;
    drop = std::find(script_.dropAt.begin(), script_.dropAt.end(), n) != script_.dropAt.end();
    if (!drop) {
      auto it = script_.results.find(slot);
      if (it != script_.results.end()) {
        size_t& next = nextResult_[slot];
        if (next < it->second.size()) *result = it->second[next++];
      }
    }
  }
  if (drop) {
    log_.append(t_connection, std::string(methodOfSlot(slot)) + args + " -> drop");
    // shutdown ends the traffic both ways but leaves the descriptor open, so its number can't be
    // reused while the server still holds it.
    if (t_fd >= 0) ::shutdown(t_fd, SHUT_RDWR);
    *result = swarmelrpc::kRpcEDisconnected;
    return true;
  }
  // This comes before the engine check, so a scripted error is returned even while the engine is
  // stopped.
  if (*result != 0) {
    done(slot, args, *result);
    return true;
  }
  if (slot != swarmelrpc::kSlotSetConnectionLimit && slot != swarmelrpc::kSlotCorvaneDatatypes &&
      !engineRunning_.load()) {
    *result = done(slot, args, kNotReady);
    return true;
  }
  return false;
}

// Returns its argument so that a method can log and answer in one statement. The result is logged
// in decimal, even where the script gave it in hex.
HRESULT ScriptedFolderManager::done(uint32_t slot, const std::string& args, HRESULT result) {
  log_.append(t_connection, std::string(methodOfSlot(slot)) + args + " -> " + std::to_string(result));
  return result;
}

// The two connection counts appear in the log and nowhere else; the two rates are kept for
// GetConnectionInformation to report.
HRESULT ScriptedFolderManager::SetConnectionLimit(uint32_t rc, uint32_t sc, uint32_t rr, uint32_t sr) {
  const std::string args = " " + std::to_string(rc) + " " + std::to_string(sc) + " " + std::to_string(rr) + " " +
                           std::to_string(sr);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotSetConnectionLimit, args, &r)) return r;
  {
    std::lock_guard lk(mutex_);
    receiveRateLimit_ = rr;
    sendRateLimit_ = sr;
  }
  return done(swarmelrpc::kSlotSetConnectionLimit, args, 0);
}

HRESULT ScriptedFolderManager::GetConnectionInformation(swarmelrpc::ConnectionInformation* info) {
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetConnectionInformation, "", &r)) return r;
  {
    std::lock_guard lk(mutex_);
    info->MaxReceiveRateLimit = receiveRateLimit_;
    info->MaxSendRateLimit = sendRateLimit_;
  }
  // script_ is not changed after construction, so these reads need no lock. Current and peak
  // values are the same number.
  info->WorkingSetSize = info->PeakWorkingSetSize = script_.workingSet;
  info->PagefileUsage = info->PeakPagefileUsage = script_.pagefile;
  return done(swarmelrpc::kSlotGetConnectionInformation, "", 0);
}

HRESULT ScriptedFolderManager::GetLastChange(uint32_t* change) {
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetLastChange, "", &r)) return r;
  *change = change_.load();
  return done(swarmelrpc::kSlotGetLastChange, "", 0);
}

// ownerId is logged but does not filter the list; getAll alone goes on to the table.
HRESULT ScriptedFolderManager::GetFolderList(uint64_t ownerId, uint32_t getAll, Bstr* folderList,
                                             uint32_t* folderCount) {
  const std::string args = " " + std::to_string(ownerId) + " " + std::to_string(getAll);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetFolderList, args, &r)) return r;
  return done(swarmelrpc::kSlotGetFolderList, args, static_cast<HRESULT>(table_.list(getAll, folderList, folderCount)));
}

HRESULT ScriptedFolderManager::GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) {
  const std::string args = " " + textArg(folderRoot);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetFolderInfoByPath, args, &r)) return r;
  return done(swarmelrpc::kSlotGetFolderInfoByPath, args,
              static_cast<HRESULT>(table_.infoByRoot(textOf(folderRoot), folderInfo)));
}

HRESULT ScriptedFolderManager::GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) {
  const std::string args = " " + idArg(folderId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetFolderInfoByFolderId, args, &r)) return r;
  return done(swarmelrpc::kSlotGetFolderInfoByFolderId, args,
              static_cast<HRESULT>(table_.infoById(*folderId, folderInfo)));
}

HRESULT ScriptedFolderManager::GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) {
  const std::string args = " " + idArg(contentId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetFolderInfoByContentId, args, &r)) return r;
  return done(swarmelrpc::kSlotGetFolderInfoByContentId, args,
              static_cast<HRESULT>(table_.infoByContent(*contentId, folderInfo)));
}

// ContentId inside the structure is the input and the other fields are the output. An unknown id
// answers 2 and leaves those fields alone. Bytes transferred are derived: a total of 100 with 30
// left to update gives 70.
HRESULT ScriptedFolderManager::GetDownloadProgressByContentId(swarmelrpc::DownloadProgress* progress) {
  const std::string args = " " + idArg(&progress->ContentId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetDownloadProgressByContentId, args, &r)) return r;
  std::optional<Folder> f = table_.byContent(progress->ContentId);
  if (!f) return done(swarmelrpc::kSlotGetDownloadProgressByContentId, args, 2);
  progress->TotalBytes = f->totalBytes;
  progress->BytesTransferred = f->totalBytes - f->bytesToUpdate;
  progress->Status = f->status;
  return done(swarmelrpc::kSlotGetDownloadProgressByContentId, args, 0);
}

// A scripted status sequence wins over the table, so it also works for a folder that was never
// added. Its log line carries the status as " =value", which the table's answer does not.
HRESULT ScriptedFolderManager::GetFolderStatusByFolderId(const Guid* folderId, uint32_t* status) {
  const std::string args = " " + idArg(folderId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotGetFolderStatusByFolderId, args, &r)) return r;
  // The explicit length of 16 is needed because an id may contain zero bytes.
  const std::string key(reinterpret_cast<const char*>(folderId->bytes), 16);
  auto it = script_.statuses.find(key);
  if (it != script_.statuses.end() && !it->second.empty()) {
    std::lock_guard lk(mutex_);
    size_t& next = nextStatus_[key];
    *status = it->second[std::min(next, it->second.size() - 1)];
    // The position stops at the size and the index is capped at the last entry, so the last status
    // repeats: 0 1 2 gives 0, 1, 2, 2 and so on.
    if (next < it->second.size()) ++next;
    return done(swarmelrpc::kSlotGetFolderStatusByFolderId, args + " =" + std::to_string(*status), 0);
  }
  return done(swarmelrpc::kSlotGetFolderStatusByFolderId, args, static_cast<HRESULT>(table_.statusWord(*folderId, status)));
}

// trackerList is logged and not stored. The priority is cut to its low byte, so 259 is stored as
// 3. The change counter rises only when the table accepts the folder.
HRESULT ScriptedFolderManager::AddFolder(uint64_t ownerId, const Guid* folderId, const Guid* contentId,
                                         uint64_t totalBytes, uint32_t timeStamp, Bstr trackerList, Bstr folderPath,
                                         Bstr downloadPath, uint32_t downloadPriority) {
  const std::string args = " " + std::to_string(ownerId) + " " + idArg(folderId) + " " + idArg(contentId) + " " +
                           std::to_string(totalBytes) + " " + std::to_string(timeStamp) + " " + textArg(trackerList) +
                           " " + textArg(folderPath) + " " + textArg(downloadPath) + " " +
                           std::to_string(downloadPriority);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotAddFolder, args, &r)) return r;
  Folder f;
  f.folderId = *folderId;
  f.contentId = *contentId;
  f.totalBytes = totalBytes;
  f.timeStamp = timeStamp;
  f.updateTime = static_cast<uint32_t>(std::time(nullptr));
  f.ownerId = ownerId;
  f.priority = static_cast<uint8_t>(downloadPriority);
  // Paths are cut to 259 UTF-16 units for the table; the log line was built before and shows them
  // whole.
  f.root = textOf(folderPath).substr(0, 259);
  f.downloadPath = textOf(downloadPath).substr(0, 259);
  const uint32_t rc = table_.add(f);
  if (rc == 0) ++change_;
  return done(swarmelrpc::kSlotAddFolder, args, static_cast<HRESULT>(rc));
}

// Neither this nor EndFolderDownload raises the change counter, so a client polling GetLastChange
// does not see a download begin or end.
HRESULT ScriptedFolderManager::BeginFolderDownload(const Guid* folderId, uint64_t totalBytes, uint64_t bytesToUpdate,
                                                   uint32_t comparingMode) {
  const std::string args = " " + idArg(folderId) + " " + std::to_string(totalBytes) + " " +
                           std::to_string(bytesToUpdate) + " " + std::to_string(comparingMode);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotBeginFolderDownload, args, &r)) return r;
  return done(swarmelrpc::kSlotBeginFolderDownload, args,
              static_cast<HRESULT>(table_.beginDownload(*folderId, totalBytes, bytesToUpdate, comparingMode)));
}

HRESULT ScriptedFolderManager::EndFolderDownload(const Guid* folderId) {
  const std::string args = " " + idArg(folderId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotEndFolderDownload, args, &r)) return r;
  return done(swarmelrpc::kSlotEndFolderDownload, args, static_cast<HRESULT>(table_.endDownload(*folderId)));
}

// Answers 0 and raises the change counter whether or not the table knows the folder, unlike
// RestartFolder, which passes on the table's error.
HRESULT ScriptedFolderManager::StopFolder(const Guid* folderId) {
  const std::string args = " " + idArg(folderId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotStopFolder, args, &r)) return r;
  table_.stop(*folderId);
  ++change_;
  return done(swarmelrpc::kSlotStopFolder, args, 0);
}

HRESULT ScriptedFolderManager::RestartFolder(const Guid* folderId) {
  const std::string args = " " + idArg(folderId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotRestartFolder, args, &r)) return r;
  const uint32_t rc = table_.restart(*folderId);
  if (rc == 0) ++change_;
  return done(swarmelrpc::kSlotRestartFolder, args, static_cast<HRESULT>(rc));
}

HRESULT ScriptedFolderManager::RemoveFolder(const Guid* folderId, Bstr path, const Guid* contentId) {
  const std::string args = " " + idArg(folderId) + " " + textArg(path) + " " + idArg(contentId);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotRemoveFolder, args, &r)) return r;
  // The three keys can each match a different folder, so the size tells whether anything went. The
  // counter rises by one per call, even if three folders were removed.
  const size_t before = table_.size();
  table_.remove(folderId, textOf(path), contentId);
  if (table_.size() != before) ++change_;
  return done(swarmelrpc::kSlotRemoveFolder, args, 0);
}

HRESULT ScriptedFolderManager::TestPortMapping(int32_t portNumber, Bstr* message, Bstr server) {
  const std::string args = " " + std::to_string(portNumber) + " " + textArg(server);
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotTestPortMapping, args, &r)) return r;
  *message = platform::sysAllocStringLen(nullptr, 640);
  if (!*message) throw std::bad_alloc();
  const std::u16string ok = u"portmapping ok.";
  // Copies 15 characters and the terminator, 32 bytes, well inside the 640 characters allocated
  // above.
  std::memcpy(*message, ok.data(), (ok.size() + 1) * 2);
  return done(swarmelrpc::kSlotTestPortMapping, args, 0);
}

// No method sets the flag back, so the engine stays stopped for the life of the object. A non-zero
// scripted result returns before the flag is cleared and leaves the engine running.
HRESULT ScriptedFolderManager::corvane_datatypes(swarmelrpc::FolderStatus**, swarmelrpc::FolderInformation**) {
  HRESULT r = 0;
  if (intercept(swarmelrpc::kSlotCorvaneDatatypes, "", &r)) return r;
  engineRunning_ = false;
  return done(swarmelrpc::kSlotCorvaneDatatypes, "", 3);
}

}  // namespace fakefm
