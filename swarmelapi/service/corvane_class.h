// corvane_class: the interface object of one host thread (the only implementation of
// corvane_interface). It holds its own connection to the transfer service (an IFolderManager
// proxy, or none), the id of the thread that created it and the owner tag this library's
// folders carry in the service.
//
// Operations: every service operation runs inside call_guard (service_connection.h);
// StopService runs without it. GetConnectionInformation restarts a service whose working set or
// pagefile usage reached 0xE0000000 bytes and notes the restart in the restart log
// ("%u:%u %u/%u/%u ...\r\n": hour, minute, month, day, year, no zero padding). The folder
// information operations check each record against its block first (13 when it does not fit:
// no view, no callback). The six folder workflows are defined in swarmelapi/workflow/, which
// every program that makes these objects links.
//
// Thread-safety: an object is used by its owner thread only (the guard refuses others with
// 1307); only the registry's lookups read its owner from other threads.
#pragma once

#include <cstdint>
#include <memory>

#include "swarmelapi/service/service_context.h"
#include "swarmelapi/swarmelapi.h"
#include "swarmelrpc/folder_manager.h"

namespace swarmelapi {

// Bytes "D L O V R A M \0" in memory: the OwnerId of the folders this library adds.
inline constexpr uint64_t kOwnerTag = 0x004D4152564F4C44ull;
inline constexpr uint64_t kMemoryRestartBytes = 0xE0000000ull;

// The 16 bytes of an id as the service takes them.
swarmelrpc::Guid guid_of(const corvane_id& id);

// The calling thread's id as an owner (the kernel's thread id, zero-extended).
uint64_t current_thread_id();

class corvane_class final : public corvane_interface {
 public:
  corvane_class(ServiceContext& context, uint64_t owner) : context_(context), owner_(owner) {}
  ~corvane_class() override = default;

  uint64_t owner_thread() const { return owner_; }
  uint64_t owner_tag() const { return kOwnerTag; }
  ServiceContext& context() const { return context_; }
  std::unique_ptr<swarmelrpc::IFolderManager>& service() { return service_; }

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
  // Stop, start again, and the restart log's line (GetConnectionInformation's memory check).
  int restart_service();

  ServiceContext& context_;
  const uint64_t owner_;
  std::unique_ptr<swarmelrpc::IFolderManager> service_;
};

}  // namespace swarmelapi
