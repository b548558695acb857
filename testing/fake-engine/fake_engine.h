// fake-engine: a scripted, in-process corvane_interface. It stands where the client library
// stands, so the download manager's workflows and callbacks can be driven without a transfer
// service: a small folder store, per folder a script of status words and of progress records,
// results per operation, operations that block until the test releases them, and a log of every
// call.
//
// Behaviour (the service's, as the client library passes it on):
//  - A folder has FolderId, ContentId, root, totals, owner and the four status bytes Status,
//    LastStatus, Priority and ComparingMode. GetFolderStatus reports them packed into one word,
//    Status in the low byte (0x00030004: completed, priority 3). StopFolder sets bit 3 of Status,
//    RestartFolder clears it.
//  - ScriptStatus(folder, words): each GetFolderStatus of that folder first takes the next word
//    of the script into the folder's four bytes (the last word stays once the script is used
//    up), then reports them. ScriptProgress does the same for GetDownloadProgress by the folder's
//    ContentId.
//  - AddFolderFromTorrentString knows the torrent strings the test registered (others: 123). It
//    removes every folder that matches any of the string's FolderId, the given path (ASCII case
//    folded) or its ContentId, then adds the folder at status 0 with the path as root.
//  - RemoveFolder removes by FolderId and answers 0 also when nothing matched.
//  - EnumFolders with get_all 0 lists the folders whose status byte is not exactly 4 (a
//    suspended completed folder, 12, is listed); with get_all set, all. No folder selected: the
//    list is null and the callback is not called. FreeFolderList(null) is 0.
//  - GetLastChange reports a counter raised by every change of the store.
//  - Results: SetResult(op, code) makes every later call of op answer code without acting;
//    QueueResults(op, codes) answers the next calls with codes, one each, before that.
//    OnCall(op, hook) runs the hook instead of the built-in behaviour (after the result script):
//    it receives the call (FolderId text, fs_progress pointer) and returns the result.
//  - BlockNext(op): the next call of op waits inside the fake until Unblock(op); WaitBlocked(op,
//    ms) tells the test the call has arrived.
//  - CallRecords() gives the calls with their texts (ImportFolder's path and tracker text).
//  - Calls() lists every call in order, e.g. "GetFolderStatus 8006" (the FolderId text up to its
//    first NUL).
//
// Thread-safety: every member may be called from any thread. Hooks run without the fake's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "swarmelapi/swarmelapi.h"

namespace fakes {

enum class EngineOp {
  CreateFolderTorrent,
  ImportFolder,
  AddFolderFromTorrentString,
  CreateUpdateInformation,
  BeginFolderDownload,
  CommitFolderUpdate,
  DeleteObsoleteFiles,
  RemoveFolder,
  StopFolder,
  RestartFolder,
  GetDownloadProgress,
  GetFolderStatus,
  GetTransferStatistics,
  SetConnectionLimit,
  GetFolderInfo,
  RefreshFolderInfo,
  EnumFolders,
  FreeFolderList,
  GetLastChange,
  TestPortMapping,
  StopService,
  GetConnectionInformation,
  SetTempDirectory,
};

const char* EngineOpName(EngineOp op);

// The FolderId of a game: its id in decimal ASCII, NUL-padded.
corvane_id GameFolderId(uint32_t gameId);
std::string FolderIdText(const corvane_id& id);
// Status word from its four bytes.
constexpr uint32_t PackStatus(uint8_t status, uint8_t last = 0, uint8_t priority = 0, uint8_t mode = 0) {
  return uint32_t(status) | uint32_t(last) << 8 | uint32_t(priority) << 16 | uint32_t(mode) << 24;
}

struct FakeFolder {
  corvane_id folderId{};
  corvane_id contentId{};
  std::u16string root;
  std::u16string tmpFile;
  uint64_t totalBytes = 0;
  uint64_t bytesToUpdate = 0;
  uint32_t statusWord = 0;  // Status | LastStatus << 8 | Priority << 16 | ComparingMode << 24
  uint32_t timeStamp = 0;
  uint32_t updateTime = 0;
  uint64_t ownerId = 0;
};

struct EngineCall {
  EngineOp op;
  std::string folder;  // FolderId text; empty where the call names no folder
  void* progress = nullptr;  // the caller's fs_progress, where the operation takes one
  std::u16string path;       // ImportFolder: the folder path
  std::u16string text;       // ImportFolder: the tracker text
};

class FakeEngine final : public corvane_interface {
 public:
  FakeEngine();
  ~FakeEngine() override;

  // --- scripting (test side) ---
  void AddFolder(const FakeFolder& folder);
  bool HasFolder(const corvane_id& folderId) const;
  FakeFolder Folder(const corvane_id& folderId) const;  // a default record when unknown
  size_t FolderCount() const;
  void ScriptStatus(const corvane_id& folderId, std::vector<uint32_t> words);
  void ScriptProgress(const corvane_id& folderId, std::vector<corvane_download_progress> records);
  void RegisterTorrentString(const std::u16string& text, const corvane_id& folderId, const corvane_id& contentId,
                             uint64_t totalBytes = 0, uint32_t timeStamp = 0);
  void SetConnectionInformation(const corvane_connection_information& info);
  corvane_connection_information ConnectionInformation() const;
  void SetResult(EngineOp op, int result);
  void ClearResult(EngineOp op);
  void QueueResults(EngineOp op, std::vector<int> results);
  void OnCall(EngineOp op, std::function<int(const EngineCall&)> hook);
  void BlockNext(EngineOp op);
  bool WaitBlocked(EngineOp op, uint32_t timeoutMs);
  void Unblock(EngineOp op);
  std::vector<std::string> Calls() const;
  std::vector<EngineCall> CallRecords() const;
  size_t CallCount(EngineOp op) const;
  uint32_t ChangeCounter() const;

  // --- corvane_interface ---
  int CreateFolderTorrent(const corvane_id* folder_id, const char16_t* folder_path, uint64_t time_stamp,
                          int use_time_stamp, const char16_t* reserved, char16_t* torrent_string_out,
                          fs_progress* progress) override;
  int ImportFolder(const corvane_id* folder_id, const char16_t* folder_path, const char16_t* reserved,
                   char16_t* torrent_string_out) override;
  int AddFolderFromTorrentString(const char16_t* torrent_string, const char16_t* tracker, const char16_t* folder_path,
                                 const char16_t* temp_folder, uint32_t priority, corvane_id* folder_id_out) override;
  int CreateUpdateInformation(const corvane_id* folder_id, uint32_t mode, fs_progress* progress) override;
  int BeginFolderDownload(const corvane_id* folder_id, uint64_t total_bytes, uint64_t bytes_to_update,
                          uint32_t comparing_mode) override;
  int CommitFolderUpdate(const corvane_id* folder_id, char16_t* torrent_string_out, fs_progress* progress) override;
  int DeleteObsoleteFiles(const corvane_id* folder_id, fs_progress* progress) override;
  int RemoveFolder(const corvane_id* folder_id) override;
  int StopFolder(const corvane_id* folder_id) override;
  int RestartFolder(const corvane_id* folder_id) override;
  int GetDownloadProgress(corvane_download_progress* progress) override;
  int GetFolderStatus(const corvane_id* folder_id, uint32_t* status) override;
  int GetTransferStatistics(corvane_transfer_statistics* out) override;
  int SetConnectionLimit(uint32_t max_receive_connections, uint32_t max_send_connections, uint32_t max_receive_rate,
                         uint32_t max_send_rate) override;
  int GetFolderInfo(const corvane_id* folder_id, CFolderInfo** out) override;
  int RefreshFolderInfo(CFolderInfo* folder, uint32_t now) override;
  int EnumFolders(uint32_t get_all, corvane_bstr* list_out, corvane_folder_callback callback,
                  uint64_t user_value) override;
  int FreeFolderList(corvane_bstr list) override;
  int GetLastChange(uint32_t* change) override;
  int TestPortMapping(int port, void* message_record, const char16_t* server) override;
  int StopService() override;
  int GetConnectionInformation(corvane_connection_information* out) override;
  int SetTempDirectory(const char16_t* directory) override;

 private:
  struct FolderScript {
    std::deque<uint32_t> status;
    std::deque<corvane_download_progress> progress;
    corvane_download_progress lastProgress{};
  };
  struct Torrent {
    corvane_id folderId;
    corvane_id contentId;
    uint64_t totalBytes;
    uint32_t timeStamp;
  };
  struct Block {
    bool armed = false;
    bool arrived = false;
    bool released = false;
  };
  class FolderView;
  struct FolderList;

  // Logs the call, waits when it is blocked, and gives the scripted result if any. True when
  // `result` is final (scripted or from a hook).
  bool Enter(EngineOp op, const corvane_id* folderId, void* progress, int& result, const char16_t* path = nullptr,
             const char16_t* text = nullptr);
  FakeFolder* FindLocked(const corvane_id& folderId);
  void ChangedLocked() { ++changes_; }

  mutable std::mutex lock_;
  std::condition_variable blockChanged_;
  std::vector<FakeFolder> folders_;  // in the order they were added
  std::map<std::string, FolderScript> scripts_;  // by the FolderId's 16 bytes
  std::map<std::u16string, Torrent> torrents_;
  corvane_connection_information connection_{};
  std::map<EngineOp, int> results_;
  std::map<EngineOp, std::deque<int>> queued_;
  std::map<EngineOp, std::function<int(const EngineCall&)>> hooks_;
  std::map<EngineOp, Block> blocks_;
  std::vector<EngineCall> calls_;
  std::set<FolderList*> lists_;
  uint32_t changes_ = 0;
};

}  // namespace fakes
