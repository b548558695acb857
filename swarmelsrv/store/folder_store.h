// FolderStore: the engine's one set of folders. It answers every lookup of the interface methods
// and the transfer threads, carries out every change of a folder, keeps each change on disk
// through the folder database before it tells anyone, and then tells the download thread, the
// server thread and the trackers (store_outlets.h).
//
// Records live in the database's page slots (folder_db.h); three sorted indexes point at them:
// by root (folder_keys.h compare_roots), by FolderId and by ContentId (compare_ids). A key is
// unique within its index. Beside them: the fixed peers (sorted node ids), the priority table
// (sorted {key, priority}) and the packed total (the sum of the packed sizes of the indexed
// records).
//
// Contract (results are Win32 codes):
//  - add_folder -> 0 / 87 (root shorter than 4 characters: the next start would drop it) / 183
//    (root A-Z folded, FolderId or ContentId already there) / 4313 (the page write failed: the
//    slot is free again in memory before the lock is let go, nothing is indexed). The priority
//    is the table's when the FolderId reads as a decimal number (priority_key) listed there.
//    Status 4 when TotalBytes is non-zero, else 0 (then "fa" is posted). Texts are cut at 259.
//  - begin_folder_download -> 0 / 2: Status 2, ComparingMode = mode & 15, TotalBytes,
//    BytesToUpdate; mode bit 2 empties the download path and the last temporary file; "fa".
//  - end_folder_download -> 0 / 2: Status 4, those two texts emptied; the download thread is not
//    told.
//  - stop_folder -> 0 (also when missing): Status |= 8; then the trackers drop it, "fr" and the
//    release request are posted (both waited for).
//  - restart_folder -> 0 / 2: Status &= ~8; "fa" when the status is then below 3.
//  - set_status -> 0 / 2 (by ContentId): Status = value & 15; no notification.
//  - remove_by_* -> 0 always: a found folder leaves the indexes, its slot is freed on disk, then
//    the trackers drop it, "fr" and the release request are posted (both waited for). An index
//    entry is removed only when it points at this record (a record loaded with a duplicate id
//    stays reachable by root only, and the other record keeps its entry).
//  - Every change writes the record's page before the lock is let go, then notifies; the
//    trackers (every entry of the tracker list, in order) hear of a folder whose status is at
//    most 4. Write failures other than add_folder's are logged by the database and ignored.
//  - read_by_* -> 0 / 2: calls visit(record) under the lock (the root is cut at 259 first).
//    folder_status -> 0 / 2: record bytes 64..67 as one u32. for_each_folder visits in FolderId
//    order under the lock. last_change() is the database's change counter.
//  - add_fixed_peer_sources(ContentId): for each fixed peer in ascending order and each
//    connection index j below connections_per_node (read again after each post), posts "sa"
//    with node + (j << 48). is_fixed_peer: bisection search.
//  - prepare(fixed_peers, priorities) before open(): indexes get room for 18,517 entries, the
//    packed total becomes 0, fixed peers are sorted (each once), priorities inserted in order
//    with the first of equal keys kept. open(path) loads the database under the lock: a
//    record is rejected when invalid (packed size 0) or its root is listed; otherwise it is
//    indexed (by id and content id unless taken), "fa" is posted when its status is below 3 and
//    it goes to the trackers when at most 4. clear(): indexes emptied, database closed.
//
// Thread-safety: every member may be called from any thread; one light_lock serialises them.
// Notifications happen after the lock is let go, so a thread answering a synchronous message may
// itself call into the store. connect() and prepare() belong to the engine start, before any
// other caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "enginecommon/light_lock.h"
#include "swarmelsrv/store/folder_db.h"
#include "swarmelsrv/store/folder_record.h"
#include "swarmelsrv/store/store_outlets.h"

namespace swarmelsrv {

class FolderStore {
 public:
  static constexpr size_t kIndexCapacity = 18517;
  static constexpr uint32_t kMinRootUnits = 4;

  struct NewFolder {
    uint64_t owner_id = 0;
    const uint8_t* folder_id = nullptr;   // 16 bytes
    const uint8_t* content_id = nullptr;  // 16 bytes
    uint64_t total_bytes = 0;
    uint32_t time_stamp = 0;
    std::u16string_view root;
    std::u16string_view download_path;
    uint8_t priority = 0;
  };
  struct Priority {
    uint64_t key;
    uint32_t priority;
  };
  using Visit = std::function<void(const FolderRecord&)>;

  FolderStore() = default;
  FolderStore(const FolderStore&) = delete;
  FolderStore& operator=(const FolderStore&) = delete;

  void connect(MessagePorts* ports, TrackerHandOver* trackers, const TrackerList* trackers_list,
               const std::atomic<uint32_t>* connections_per_node);
  void prepare(const std::vector<uint64_t>& fixed_peers, const std::vector<std::pair<uint64_t, uint32_t>>& priorities);
  uint32_t open(const std::string& path);
  void clear();

  uint32_t add_folder(const NewFolder& folder);
  uint32_t begin_folder_download(const uint8_t* folder_id, uint64_t total_bytes, uint64_t bytes_to_update,
                                 uint32_t mode);
  uint32_t end_folder_download(const uint8_t* folder_id);
  uint32_t stop_folder(const uint8_t* folder_id);
  uint32_t restart_folder(const uint8_t* folder_id);
  uint32_t set_status(const uint8_t* content_id, uint32_t value);
  uint32_t remove_by_folder_id(const uint8_t* folder_id);
  uint32_t remove_by_root(std::u16string_view root);
  uint32_t remove_by_content_id(const uint8_t* content_id);

  uint32_t read_by_root(std::u16string_view root, const Visit& visit) const;
  uint32_t read_by_folder_id(const uint8_t* folder_id, const Visit& visit) const;
  uint32_t read_by_content_id(const uint8_t* content_id, const Visit& visit) const;
  uint32_t folder_status(const uint8_t* folder_id, uint32_t* status) const;
  void for_each_folder(const Visit& visit) const;
  size_t folder_count() const;
  uint64_t packed_total() const;
  uint32_t last_change() const;

  void add_fixed_peer_sources(const uint8_t* content_id);
  bool is_fixed_peer(uint64_t node) const;
  const std::vector<uint64_t>& fixed_peers() const { return fixed_peers_; }
  std::vector<Priority> priorities() const;

  // Test seams of the database (see folder_db.h).
  void set_io_fault_for_test(FolderDb::IoFault hook);
  void set_db_log(FolderDb::LogSink sink);

 private:
  struct After;
  using Index = std::vector<FolderRecord*>;

  FolderRecord* find_root(std::u16string_view root) const;
  FolderRecord* find_id(const Index& index, const uint8_t* id, size_t id_offset) const;
  void insert_all(FolderRecord* record, bool ids_if_free);
  void erase_all(FolderRecord* record);
  void write(FolderRecord* record) { db_.write_page(record); }
  void change_texts_2_3(FolderRecord* record);
  void note_change(After& after, const FolderRecord& record, bool post_fa);
  void note_removal(After& after, const uint8_t* content_id);
  void run(After& after);
  int on_record_loaded(FolderRecord& record);
  uint32_t remove_found(FolderRecord* record);

  mutable light_lock lock_;
  FolderDb db_;
  Index by_root_, by_folder_id_, by_content_id_;
  std::vector<uint64_t> fixed_peers_;
  std::vector<Priority> priorities_;
  uint64_t packed_total_ = 0;

  MessagePorts* ports_ = nullptr;
  TrackerHandOver* trackers_ = nullptr;
  const TrackerList* tracker_list_ = nullptr;
  const std::atomic<uint32_t>* connections_per_node_ = nullptr;
};

}  // namespace swarmelsrv
