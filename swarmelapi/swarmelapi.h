// The host header of libswarmelapi.so, the client library through which a program drives the
// transfer service swarmelsrv. Hosts load the library at run time and bind the ten corvane_
// entry points by name (the *_fn types below); nothing else is exported.
//
// Calling order required of the host:
//  1. corvane_initialize_ex (or corvane_initialize) once per process, before anything else.
//  2. On each thread that drives the service: corvane_create_interface, the interface's
//     operations on that same thread, corvane_release_interface on that same thread.
//  3. corvane_uninitialize at the end (optional).
// The torrent-string functions need no initialisation; the tracker queries need
// corvane_initialize_ex (they send the node id it reads).
//
// Texts: every wide text is UTF-16 (char16_t), never wchar_t. Narrow texts are UTF-8.
// Results: 0 success; 87 null object; 1307 object of another thread or not registered; 5023
// folder in the wrong status; 123 malformed torrent string; 267 temporary folder is not a
// folder; 1805 library not initialised; 112 disk full; 50 not available in this build;
// negative values are transport failures (HRESULTs); other positive values are Win32 codes
// from the service (21 engine not running, 183 folder exists, 4313 folder database not
// written).
//
// Thread-safety: corvane_initialize(_ex), corvane_uninitialize and corvane_SetAccountId are
// called from one thread while no interface is in use. The torrent-string functions and the
// tracker queries may be called from any thread. A corvane_interface belongs to the thread
// that created it; a CFolderInfo belongs to the caller that received it.
#pragma once

#include <stdint.h>

#define CORVANE_API extern "C" __attribute__((visibility("default")))

// The file store's progress block (64 bytes, declared by the file store's own header).
struct fs_progress;

// A FolderId (the folder's short name) or a ContentId (the digest of its image): 16 bytes.
struct corvane_id {
  unsigned char bytes[16];
};

// A counted UTF-16 text allocated by the library (folder lists); freed with FreeFolderList.
typedef char16_t* corvane_bstr;

// Download progress of one folder; the caller fills content_id.
struct corvane_download_progress {
  corvane_id content_id;
  uint64_t total_bytes;
  uint64_t bytes_transferred;
  uint32_t download_rate;  // bytes per second
  uint32_t time_left;
  uint16_t status;
  uint16_t download_connections;
  uint16_t complete_peers;
  uint16_t incomplete_peers;
};
static_assert(sizeof(corvane_download_progress) == 48, "record shared with the service");

// Transfer totals, rates and limits of the service (rates in bytes per second).
struct corvane_transfer_statistics {
  uint64_t total_bytes_received;
  uint64_t total_bytes_sent;
  uint32_t current_receiving_rate;
  uint32_t current_sending_rate;
  uint32_t maximum_receive_rate;
  uint32_t maximum_send_rate;
  uint32_t current_receiving_connections;
  uint32_t current_sending_connections;
  uint32_t maximum_receive_connections;
  uint32_t maximum_send_connections;
  uint32_t max_receive_rate_limit;
  uint32_t max_send_rate_limit;
};
static_assert(sizeof(corvane_transfer_statistics) == 56, "first 56 bytes of the service's record");

// The same with the connection limits.
struct corvane_connection_information {
  corvane_transfer_statistics statistics;
  uint32_t max_receive_connection_limit;
  uint32_t max_send_connection_limit;
};
static_assert(sizeof(corvane_connection_information) == 64, "first 64 bytes of the service's record");

// Caller buffer of TestPortMapping: the server text goes in, the service's message comes out.
inline constexpr uint32_t kCorvanePortMessageBytes = 1632;

// A view over one folder information record of the service. Views from GetFolderInfo are the
// caller's until Release; views handed to an EnumFolders callback live until FreeFolderList
// and their Release does nothing. Operations in slot order.
class CFolderInfo {
 public:
  virtual void Release() = 0;
  virtual const corvane_id* GetFolderId() = 0;
  virtual const corvane_id* GetContentId() = 0;
  virtual uint64_t GetTotalBytes() = 0;
  virtual uint64_t GetBytesToUpdate() = 0;
  virtual uint32_t GetTimeStamp() = 0;
  virtual uint32_t GetUpdateTime() = 0;
  virtual uint64_t GetOwnerId() = 0;
  virtual const char16_t* GetFolderRoot() = 0;
  virtual uint32_t GetFolderRootLength() = 0;  // characters
  virtual const char16_t* GetTmpFile() = 0;
  virtual uint32_t GetTmpFileLength() = 0;
  virtual const char16_t* GetLastTmpFile() = 0;
  virtual uint32_t GetLastTmpFileLength() = 0;
  virtual const char* GetTrackerList() = 0;
  virtual uint32_t GetTrackerListByteLength() = 0;
  virtual uint32_t GetBaseStatus() = 0;  // status & 7
  virtual uint32_t GetStatus() = 0;      // status & 0xF
  virtual uint32_t GetLastStatus() = 0;
  virtual uint32_t GetPriority() = 0;
  virtual uint32_t GetComparingMode() = 0;
  virtual bool IsError() = 0;
  virtual bool IsSuspended() = 0;
  virtual bool IsRecentlyRefreshed(uint32_t now) = 0;

 protected:
  ~CFolderInfo() = default;  // the view is the record itself: Release, never delete
};

typedef void (*corvane_folder_callback)(CFolderInfo* folder, uint64_t user_value);

// The per-thread interface object. Operations in slot order; all return 0 or a code (above).
class corvane_interface {
 public:
  virtual int CreateFolderTorrent(const corvane_id* folder_id, const char16_t* folder_path, uint64_t time_stamp,
                                  int use_time_stamp, const char16_t* reserved, char16_t* torrent_string_out,
                                  fs_progress* progress) = 0;
  virtual int ImportFolder(const corvane_id* folder_id, const char16_t* folder_path, const char16_t* reserved,
                           char16_t* torrent_string_out) = 0;
  virtual int AddFolderFromTorrentString(const char16_t* torrent_string, const char16_t* tracker,
                                         const char16_t* folder_path, const char16_t* temp_folder,
                                         uint32_t priority, corvane_id* folder_id_out) = 0;
  virtual int CreateUpdateInformation(const corvane_id* folder_id, uint32_t mode, fs_progress* progress) = 0;
  virtual int BeginFolderDownload(const corvane_id* folder_id, uint64_t total_bytes, uint64_t bytes_to_update,
                                  uint32_t comparing_mode) = 0;
  // torrent_string_out may be null (commit without a new image).
  virtual int CommitFolderUpdate(const corvane_id* folder_id, char16_t* torrent_string_out,
                                 fs_progress* progress) = 0;
  virtual int DeleteObsoleteFiles(const corvane_id* folder_id, fs_progress* progress) = 0;
  virtual int RemoveFolder(const corvane_id* folder_id) = 0;
  virtual int StopFolder(const corvane_id* folder_id) = 0;
  virtual int RestartFolder(const corvane_id* folder_id) = 0;
  virtual int GetDownloadProgress(corvane_download_progress* progress) = 0;
  virtual int GetFolderStatus(const corvane_id* folder_id, uint32_t* status) = 0;
  virtual int GetTransferStatistics(corvane_transfer_statistics* out) = 0;
  virtual int SetConnectionLimit(uint32_t max_receive_connections, uint32_t max_send_connections,
                                 uint32_t max_receive_rate, uint32_t max_send_rate) = 0;
  virtual int GetFolderInfo(const corvane_id* folder_id, CFolderInfo** out) = 0;
  virtual int RefreshFolderInfo(CFolderInfo* folder, uint32_t now) = 0;
  virtual int EnumFolders(uint32_t get_all, corvane_bstr* list_out, corvane_folder_callback callback,
                          uint64_t user_value) = 0;
  virtual int FreeFolderList(corvane_bstr list) = 0;
  virtual int GetLastChange(uint32_t* change) = 0;
  // message_record: a caller buffer of kCorvanePortMessageBytes.
  virtual int TestPortMapping(int port, void* message_record, const char16_t* server) = 0;
  virtual int StopService() = 0;
  virtual int GetConnectionInformation(corvane_connection_information* out) = 0;
  virtual int SetTempDirectory(const char16_t* directory) = 0;

 protected:
  virtual ~corvane_interface() = default;  // hosts release through corvane_release_interface
};

// The ten entry points, in ordinal order.
CORVANE_API int corvane_initialize(uint32_t account);
CORVANE_API int corvane_initialize_ex(uint32_t account, int no_upload);
CORVANE_API int corvane_uninitialize();
CORVANE_API int corvane_create_interface(const char16_t* client_name, corvane_interface** out);
CORVANE_API int corvane_release_interface(corvane_interface* object);
// The torrent string "name-timestamp-content" of a folder version. out: 103 characters.
// Returns the length of the text written (without its NUL); a null id writes an empty text.
CORVANE_API int corvane_CombineTorrentStringW(const corvane_id* folder_id, uint64_t time_stamp,
                                              const corvane_id* content_id, char16_t* out);
// 0, or 123 when the text is no torrent string (the outputs may then be partly written); 87
// for a null pointer. ASCII capitals of the name come back lowered.
CORVANE_API int corvane_CrackTorrentStringW(const char16_t* text, corvane_id* folder_id, uint64_t* time_stamp,
                                            corvane_id* content_id);
// The direct tracker queries: host and service as the name resolver takes them; one TCP
// connection each, a wait of 30 s at most for the connection and again for the reply.
// Results: 0 (the counts stay 0 when the reply was malformed), 258 no reply in time, 87 a null
// pointer, Winsock codes (10060 no connection in time, 10061 refused, 11001 unknown host, ...).
CORVANE_API int corvane_GetTotalPeersOfFolder(const char* host, const char* service, const corvane_id* folder_id,
                                              uint32_t* first, uint32_t* second);
CORVANE_API int corvane_GetTotalFoldersAndPeersOnTracker(const char* host, const char* service, uint32_t* folders,
                                                         uint32_t* peers);
CORVANE_API int corvane_SetAccountId(const char* account_text);

// Pointer types for hosts that bind the entry points by name.
typedef int (*corvane_initialize_fn)(uint32_t);
typedef int (*corvane_initialize_ex_fn)(uint32_t, int);
typedef int (*corvane_uninitialize_fn)();
typedef int (*corvane_create_interface_fn)(const char16_t*, corvane_interface**);
typedef int (*corvane_release_interface_fn)(corvane_interface*);
typedef int (*corvane_CombineTorrentStringW_fn)(const corvane_id*, uint64_t, const corvane_id*, char16_t*);
typedef int (*corvane_CrackTorrentStringW_fn)(const char16_t*, corvane_id*, uint64_t*, corvane_id*);
typedef int (*corvane_GetTotalPeersOfFolder_fn)(const char*, const char*, const corvane_id*, uint32_t*, uint32_t*);
typedef int (*corvane_GetTotalFoldersAndPeersOnTracker_fn)(const char*, const char*, uint32_t*, uint32_t*);
typedef int (*corvane_SetAccountId_fn)(const char*);
