// ScriptedFolderManager: the fake folder manager's IFolderManager, driven by a Script over a
// FolderTable, every call written to a CallLog as "<Method> <arguments> -> <result>".
//
// Order inside each call: the process's call counter is raised; a call whose number the script
// drops shuts its connection down (the server then closes it unanswered; logged "-> drop");
// else the method's next scripted result, when non-zero, is returned as is; else every method
// but SetConnectionLimit and corvane_datatypes answers 21 while the engine is stopped; else the
// method does its work. corvane_datatypes stops the engine and answers 3.
//
// The connection of the calling thread is made known by bindConnection (the RPC server's
// beforeCall hook runs it on the worker before each call), so that drops and log lines name it.
//
// Thread-safety: calls may arrive from many connection threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "swarmelrpc/folder_manager.h"
#include "testing/fake-folder-manager/call_log.h"
#include "testing/fake-folder-manager/fake_script.h"
#include "testing/fake-folder-manager/folder_table.h"

namespace fakefm {

using swarmelrpc::Bstr;
using swarmelrpc::Guid;
using swarmelrpc::HRESULT;

class ScriptedFolderManager final : public swarmelrpc::IFolderManager {
 public:
  ScriptedFolderManager(Script script, CallLog& log);

  // The connection served by the calling thread: its socket and its number.
  static void bindConnection(int fd, uint32_t number);
  bool engineRunning() const { return engineRunning_.load(); }

  HRESULT SetConnectionLimit(uint32_t maxReceiveConnections, uint32_t maxSendConnections, uint32_t maxReceiveRate,
                             uint32_t maxSendRate) override;
  HRESULT GetConnectionInformation(swarmelrpc::ConnectionInformation* info) override;
  HRESULT GetLastChange(uint32_t* change) override;
  HRESULT GetFolderList(uint64_t ownerId, uint32_t getAll, Bstr* folderList, uint32_t* folderCount) override;
  HRESULT GetFolderInfoByPath(Bstr folderRoot, Bstr* folderInfo) override;
  HRESULT GetFolderInfoByFolderId(const Guid* folderId, Bstr* folderInfo) override;
  HRESULT GetFolderInfoByContentId(const Guid* contentId, Bstr* folderInfo) override;
  HRESULT GetDownloadProgressByContentId(swarmelrpc::DownloadProgress* progress) override;
  HRESULT GetFolderStatusByFolderId(const Guid* folderId, uint32_t* status) override;
  HRESULT AddFolder(uint64_t ownerId, const Guid* folderId, const Guid* contentId, uint64_t totalBytes,
                    uint32_t timeStamp, Bstr trackerList, Bstr folderPath, Bstr downloadPath,
                    uint32_t downloadPriority) override;
  HRESULT BeginFolderDownload(const Guid* folderId, uint64_t totalBytes, uint64_t bytesToUpdate,
                              uint32_t comparingMode) override;
  HRESULT EndFolderDownload(const Guid* folderId) override;
  HRESULT StopFolder(const Guid* folderId) override;
  HRESULT RestartFolder(const Guid* folderId) override;
  HRESULT RemoveFolder(const Guid* folderId, Bstr path, const Guid* contentId) override;
  HRESULT TestPortMapping(int32_t portNumber, Bstr* message, Bstr server) override;
  HRESULT corvane_datatypes(swarmelrpc::FolderStatus** folderStatus,
                            swarmelrpc::FolderInformation** folderInfo) override;

 private:
  // The steps before a method's work; true with *result set when the call ends there.
  bool intercept(uint32_t slot, const std::string& args, HRESULT* result);
  HRESULT done(uint32_t slot, const std::string& args, HRESULT result);

  Script script_;
  CallLog& log_;
  FolderTable table_;
  std::mutex mutex_;  // guards the script's queues, the call counter and the limits
  std::map<uint32_t, size_t> nextResult_;
  std::map<std::string, size_t> nextStatus_;
  uint64_t calls_ = 0;
  uint32_t receiveRateLimit_ = 0;
  uint32_t sendRateLimit_ = 0;
  std::atomic<uint32_t> change_;
  std::atomic<bool> engineRunning_;
};

}  // namespace fakefm
