/*
 * Keeps folder records in database slots and finds them through three sorted vectors of raw
 * pointers, searched by bisection. A change runs under the lock in a set order: find the record,
 * edit it in place, write its page, then copy what others must hear into an After. Once the lock
 * is gone, run() turns that copy into messages and tracker calls, so a receiver can call back into
 * the store. Loading differs, as on_record_loaded() calls run() while open() still holds the lock.
 * connect() and prepare() come first, because later calls rely on their pointers and sorted
 * tables.
 */
#include "swarmelsrv/store/folder_store.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <optional>

#include "platform/win_error.h"
#include "swarmelsrv/store/folder_keys.h"

namespace swarmelsrv {

namespace {

// The stored root of a record, cut to the field as every reader of the record sees it.
std::u16string_view root_units(const FolderRecord& r, std::u16string& scratch) {
  // The returned view points into the caller's scratch string, so scratch must outlive the view
  // and stay unchanged while it is used.
  scratch = r.root();
  return scratch;
}

// Three-way comparison that orders by_root_: negative when the stored root sorts before the key, 0
// when equal after folding. It reads the units straight from the record's bytes, so a bisection
// step builds no string.
int compare_record_root(const FolderRecord* r, std::u16string_view key) {
  // The length comes from the record, which may have been loaded from disk, so it is limited to
  // the field size before it bounds the loop.
  const uint16_t stored = std::min<uint16_t>(r->root_length(), FolderRecord::kMaxTextUnits);
  const uint8_t* p = r->bytes() + FolderRecord::kOffRoot;
  const size_t n = std::min<size_t>(stored, key.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = fold_az(platform::loadU16(p + 2 * i)), y = fold_az(key[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared units matched, so the shorter text sorts first: a stored "C:\a" gives -1 against
  // the key "C:\ab".
  if (stored == key.size()) return 0;
  return stored < key.size() ? -1 : 1;
}

// Keys from callers go through this before a search. Stored roots compare with at most
// kMaxTextUnits units, so a longer key left uncut could never equal one.
std::u16string_view cut_root(std::u16string_view root) { return root.substr(0, FolderRecord::kMaxTextUnits); }

}  // namespace

// What a change tells once the lock is let go.
struct FolderStore::After {
  // Filled under the lock and used after it. Everything is held by value, because the record may
  // be changed or its slot freed by another thread in between.
  std::optional<QueueMessage> fa;
  std::optional<FolderRecord> announce;  // snapshot for the trackers
  bool removed = false;
  uint8_t content_id[16] = {};
};

void FolderStore::connect(MessagePorts* ports, TrackerHandOver* trackers, const TrackerList* trackers_list,
                          const std::atomic<uint32_t>* connections_per_node) {
  std::lock_guard g(lock_);
  // The pointers are stored as given and not owned, so their targets must outlive their use here.
  // run() and add_fixed_peer_sources() skip the work whose pointer is still null.
  ports_ = ports;
  trackers_ = trackers;
  tracker_list_ = trackers_list;
  connections_per_node_ = connections_per_node;
}

void FolderStore::prepare(const std::vector<uint64_t>& fixed_peers,
                          const std::vector<std::pair<uint64_t, uint32_t>>& priorities) {
  std::lock_guard g(lock_);
  for (Index* index : {&by_root_, &by_folder_id_, &by_content_id_}) {
    index->clear();
    index->reserve(kIndexCapacity);
  }
  packed_total_ = 0;
  fixed_peers_ = fixed_peers;
  std::sort(fixed_peers_.begin(), fixed_peers_.end());
  // unique() drops only neighbouring duplicates, so it needs the sort before it. is_fixed_peer()
  // depends on the same order for its bisection.
  fixed_peers_.erase(std::unique(fixed_peers_.begin(), fixed_peers_.end()), fixed_peers_.end());
  priorities_.clear();
  for (const auto& [key, priority] : priorities) {
    auto at = std::lower_bound(priorities_.begin(), priorities_.end(), key,
                               [](const Priority& p, uint64_t k) { return p.key < k; });
    // The first entry of a key wins: {7,1}, {3,2}, {7,5} ends up as {3,2}, {7,1}.
    if (at != priorities_.end() && at->key == key) continue;
    priorities_.insert(at, Priority{key, priority});
  }
}

uint32_t FolderStore::open(const std::string& path) {
  std::lock_guard g(lock_);
  // The callback answers 0 to keep a record and -1 to reject it. The indexes are not emptied here,
  // so a reload needs clear() or prepare() first; otherwise roots still listed would cause their
  // records to be rejected.
  return db_.open(path, [this](FolderRecord& record) { return on_record_loaded(record); });
}

void FolderStore::clear() {
  std::lock_guard g(lock_);
  // The indexes point into the database's slots, so they are emptied under the same lock that
  // closes it. The fixed peers and priorities stay as they are.
  by_root_.clear();
  by_folder_id_.clear();
  by_content_id_.clear();
  packed_total_ = 0;
  db_.close();
}

FolderRecord* FolderStore::find_root(std::u16string_view root) const {
  // lower_bound gives the first record not below the key, which may be a larger one or the end,
  // hence the second comparison for equality.
  auto at = std::lower_bound(by_root_.begin(), by_root_.end(), root,
                             [](const FolderRecord* r, std::u16string_view k) { return compare_record_root(r, k) < 0; });
  return at != by_root_.end() && compare_record_root(*at, root) == 0 ? *at : nullptr;
}

// One search serves both id indexes. The offset must name the field by which the given index is
// sorted, or the bisection goes astray.
FolderRecord* FolderStore::find_id(const Index& index, const uint8_t* id, size_t id_offset) const {
  auto at = std::lower_bound(index.begin(), index.end(), id, [id_offset](const FolderRecord* r, const uint8_t* k) {
    return compare_ids(r->bytes() + id_offset, k) < 0;
  });
  return at != index.end() && compare_ids((*at)->bytes() + id_offset, id) == 0 ? *at : nullptr;
}

// The keys are read from the record itself, so its root and both ids must be set before this call.
// With ids_if_free an id already listed keeps its present owner and this record is left out of
// that index; add_folder() passes false because it has just ruled out duplicates under the same
// lock.
void FolderStore::insert_all(FolderRecord* record, bool ids_if_free) {
  std::u16string scratch;
  const std::u16string_view root = root_units(*record, scratch);
  by_root_.insert(std::lower_bound(by_root_.begin(), by_root_.end(), root,
                                   [](const FolderRecord* r, std::u16string_view k) { return compare_record_root(r, k) < 0; }),
                  record);
  for (auto [index, offset] : {std::pair{&by_folder_id_, FolderRecord::kOffFolderId},
                               std::pair{&by_content_id_, FolderRecord::kOffContentId}}) {
    const uint8_t* key = record->bytes() + offset;
    // An init-capture: clang before 16 cannot capture a structured binding by name.
    auto at = std::lower_bound(index->begin(), index->end(), key,
                               [at_offset = offset](const FolderRecord* r, const uint8_t* k) {
                                 return compare_ids(r->bytes() + at_offset, k) < 0;
                               });
    if (ids_if_free && at != index->end() && compare_ids((*at)->bytes() + offset, key) == 0) continue;
    index->insert(at, record);
  }
}

// Must run while the root and ids are still intact in the record, since they are the search keys.
// The pointer test leaves an entry alone when it belongs to another record with the same id.
void FolderStore::erase_all(FolderRecord* record) {
  std::u16string scratch;
  const std::u16string_view root = root_units(*record, scratch);
  auto r = std::lower_bound(by_root_.begin(), by_root_.end(), root,
                            [](const FolderRecord* x, std::u16string_view k) { return compare_record_root(x, k) < 0; });
  if (r != by_root_.end() && *r == record) by_root_.erase(r);
  for (auto [index, offset] : {std::pair{&by_content_id_, FolderRecord::kOffContentId},
                               std::pair{&by_folder_id_, FolderRecord::kOffFolderId}}) {
    const uint8_t* key = record->bytes() + offset;
    auto at = std::lower_bound(index->begin(), index->end(), key,
                               [at_offset = offset](const FolderRecord* x, const uint8_t* k) {
                                 return compare_ids(x->bytes() + at_offset, k) < 0;
                               });
    if (at != index->end() && *at == record) index->erase(at);
  }
}

// Callers take the record's packed size out of packed_total_ before this and add the new one
// afterwards, so the sum follows any change in size.
void FolderStore::change_texts_2_3(FolderRecord* record) {
  record->set_download_path(u"");
  record->set_temp_file(u"");
}

void FolderStore::note_change(After& after, const FolderRecord& record, bool post_fa) {
  if (post_fa) {
    QueueMessage m = QueueMessage::make(kTagFolderAdded, false);
    // Copies 56 bytes starting at the FolderId into message bytes 8 to 63.
    std::memcpy(m.bytes + 8, record.bytes() + FolderRecord::kOffFolderId, 56);
    after.fa = m;
  }
  // A status with bit 8 set is at least 8, so a stopped folder is not announced here.
  if (record.status() <= 4) after.announce = record;
}

void FolderStore::note_removal(After& after, const uint8_t* content_id) {
  after.removed = true;
  std::memcpy(after.content_id, content_id, 16);
}

// A null outlet is skipped without stopping the others. For a removal, the trackers drop the
// folder first, then the download thread is told, then the release request goes out.
void FolderStore::run(After& after) {
  if (after.fa && ports_) ports_->post_download(*after.fa);
  if (after.announce && trackers_ && tracker_list_)
    for (const TrackerEntry& entry : tracker_list_->entries()) trackers_->announce_folder(entry, *after.announce);
  if (after.removed) {
    if (trackers_) trackers_->remove_folder(after.content_id);
    if (ports_) {
      QueueMessage fr = QueueMessage::make(kTagFolderRemoved, true, after.content_id);
      ports_->post_download(fr);
      QueueMessage release = QueueMessage::make(kTagFolderRemoved, true, after.content_id);
      ports_->post_release(release);
    }
  }
}

uint32_t FolderStore::add_folder(const NewFolder& f) {
  const std::u16string_view root = cut_root(f.root);
  // Three units such as "C:\" are refused, while the four of "C:\a" pass.
  if (root.size() < kMinRootUnits) return platform::kErrorInvalidParameter;
  After after;
  {
    std::lock_guard g(lock_);
    // All three keys are checked before a slot is taken, which lets insert_all() below insert
    // without looking for duplicates. The lock is held from here through the insertion, so no
    // other thread can add the same key in between.
    if (find_root(root) || find_id(by_folder_id_, f.folder_id, FolderRecord::kOffFolderId) ||
        find_id(by_content_id_, f.content_id, FolderRecord::kOffContentId))
      return platform::kErrorAlreadyExists;
    uint8_t priority = f.priority;
    uint64_t key = 0;
    // A table entry for this id overrides the priority the caller asked for.
    if (priority_key(f.folder_id, &key)) {
      auto at = std::lower_bound(priorities_.begin(), priorities_.end(), key,
                                 [](const Priority& p, uint64_t k) { return p.key < k; });
      if (at != priorities_.end() && at->key == key) priority = static_cast<uint8_t>(at->priority);
    }
    FolderRecord* r = db_.allocate_slot();
    // A null slot has two causes, told apart by whether the database is open at all.
    if (!r) return db_.is_open() ? platform::kErrorNotEnoughMemory : platform::kErrorDatabaseFailure;
    std::memcpy(r->folder_id(), f.folder_id, 16);
    std::memcpy(r->content_id(), f.content_id, 16);
    r->set_total_bytes(f.total_bytes);
    r->set_bytes_to_update(0);
    // Stores all four bytes that folder_status() reads back as one value, not just the low one. A
    // folder of 0 bytes starts at 0, any other at 4.
    platform::storeU32(r->bytes() + FolderRecord::kOffStatus, f.total_bytes != 0 ? 4 : 0);
    r->set_priority(priority);
    r->set_time_stamp(f.time_stamp);
    r->set_update_time(static_cast<uint32_t>(std::time(nullptr)));
    r->set_owner_id(f.owner_id);
    r->set_root(root);
    r->set_download_path(f.download_path);
    r->set_temp_file(u"");
    r->set_tracker_text("");
    // The page is written before the total and the indexes are touched, so a failure has only the
    // slot to undo.
    if (db_.write_page(r) != 0) {
      // Free again before anyone else can write the neighbour slot of this page: a later write
      // of that page would otherwise carry this record to disk.
      db_.release_slot(r);
      return platform::kErrorDatabaseFailure;
    }
    packed_total_ += r->packed_size();
    insert_all(r, false);
    note_change(after, *r, f.total_bytes == 0);
  }
  run(after);
  return 0;
}

uint32_t FolderStore::begin_folder_download(const uint8_t* folder_id, uint64_t total_bytes, uint64_t bytes_to_update,
                                            uint32_t mode) {
  After after;
  {
    std::lock_guard g(lock_);
    FolderRecord* r = find_id(by_folder_id_, folder_id, FolderRecord::kOffFolderId);
    if (!r) return platform::kErrorFileNotFound;
    // Taken out with the old contents and added back after the edits, so the total stays the sum
    // over the records.
    packed_total_ -= r->packed_size();
    r->set_status(2);
    // Only the low four bits are kept: mode 0x16 stores 6, and since bit 2 is set in it the two
    // texts are emptied as well.
    r->set_comparing_mode(static_cast<uint8_t>(mode & 0xF));
    r->set_total_bytes(total_bytes);
    r->set_bytes_to_update(bytes_to_update);
    if (mode & 4) change_texts_2_3(r);
    packed_total_ += r->packed_size();
    write(r);
    note_change(after, *r, true);
  }
  run(after);
  return 0;
}

uint32_t FolderStore::end_folder_download(const uint8_t* folder_id) {
  After after;
  {
    std::lock_guard g(lock_);
    FolderRecord* r = find_id(by_folder_id_, folder_id, FolderRecord::kOffFolderId);
    if (!r) return platform::kErrorFileNotFound;
    packed_total_ -= r->packed_size();
    r->set_status(4);
    change_texts_2_3(r);
    packed_total_ += r->packed_size();
    write(r);
    // Status 4 still qualifies for the trackers, so they receive the finished state.
    note_change(after, *r, false);
  }
  run(after);
  return 0;
}

uint32_t FolderStore::stop_folder(const uint8_t* folder_id) {
  After after;
  {
    std::lock_guard g(lock_);
    FolderRecord* r = find_id(by_folder_id_, folder_id, FolderRecord::kOffFolderId);
    if (!r) return 0;
    // The record stays indexed and the lower bits survive, so restart_folder() can return to the
    // earlier state: 2 becomes 10 here and 2 again there.
    r->set_status(r->status() | 8);
    write(r);
    note_removal(after, r->content_id());
  }
  run(after);
  return 0;
}

uint32_t FolderStore::restart_folder(const uint8_t* folder_id) {
  After after;
  {
    std::lock_guard g(lock_);
    FolderRecord* r = find_id(by_folder_id_, folder_id, FolderRecord::kOffFolderId);
    if (!r) return platform::kErrorFileNotFound;
    r->set_status(r->status() & ~8);
    write(r);
    // Tested after bit 8 is cleared: 12 becomes 4 and only the trackers hear of it, while 10
    // becomes 2 and the download thread is told too.
    note_change(after, *r, r->status() < 3);
  }
  run(after);
  return 0;
}

uint32_t FolderStore::set_status(const uint8_t* content_id, uint32_t value) {
  std::lock_guard g(lock_);
  FolderRecord* r = find_id(by_content_id_, content_id, FolderRecord::kOffContentId);
  if (!r) return platform::kErrorFileNotFound;
  r->set_status(static_cast<uint8_t>(value & 0xF));
  write(r);
  return 0;
}

// Entered with the lock held and returns with it released; the callers use acquire() and release()
// because the lock spans two functions. The index entries go first, while the keys are readable,
// and the ContentId is copied before the slot is freed.
uint32_t FolderStore::remove_found(FolderRecord* r) {
  After after;
  packed_total_ -= r->packed_size();
  erase_all(r);
  note_removal(after, r->content_id());
  db_.free_slot(r);
  // Released before run(), whose removal messages are waited for: a receiver that calls into the
  // store while answering would otherwise block on this lock.
  lock_.release();
  run(after);
  return 0;
}

uint32_t FolderStore::remove_by_folder_id(const uint8_t* folder_id) {
  lock_.acquire();
  FolderRecord* r = find_id(by_folder_id_, folder_id, FolderRecord::kOffFolderId);
  if (!r) {
    lock_.release();
    return 0;
  }
  return remove_found(r);
}

uint32_t FolderStore::remove_by_root(std::u16string_view root) {
  lock_.acquire();
  FolderRecord* r = find_root(cut_root(root));
  if (!r) {
    lock_.release();
    return 0;
  }
  return remove_found(r);
}

uint32_t FolderStore::remove_by_content_id(const uint8_t* content_id) {
  lock_.acquire();
  FolderRecord* r = find_id(by_content_id_, content_id, FolderRecord::kOffContentId);
  if (!r) {
    lock_.release();
    return 0;
  }
  return remove_found(r);
}

uint32_t FolderStore::read_by_root(std::u16string_view root, const Visit& visit) const {
  std::lock_guard g(lock_);
  const FolderRecord* r = find_root(cut_root(root));
  if (!r) return platform::kErrorFileNotFound;
  // The reference is good only during the visit. Afterwards another thread may change or free the
  // record, so the visitor must copy what it wants to keep.
  visit(*r);
  return 0;
}

uint32_t FolderStore::read_by_folder_id(const uint8_t* folder_id, const Visit& visit) const {
  std::lock_guard g(lock_);
  const FolderRecord* r = find_id(by_folder_id_, folder_id, FolderRecord::kOffFolderId);
  if (!r) return platform::kErrorFileNotFound;
  visit(*r);
  return 0;
}

uint32_t FolderStore::read_by_content_id(const uint8_t* content_id, const Visit& visit) const {
  std::lock_guard g(lock_);
  const FolderRecord* r = find_id(by_content_id_, content_id, FolderRecord::kOffContentId);
  if (!r) return platform::kErrorFileNotFound;
  visit(*r);
  return 0;
}

// When the folder is not found, *status is left untouched.
uint32_t FolderStore::folder_status(const uint8_t* folder_id, uint32_t* status) const {
  return read_by_folder_id(folder_id, [status](const FolderRecord& r) {
    *status = platform::loadU32(r.bytes() + FolderRecord::kOffStatus);
  });
}

void FolderStore::for_each_folder(const Visit& visit) const {
  std::lock_guard g(lock_);
  for (const FolderRecord* r : by_folder_id_) visit(*r);
}

size_t FolderStore::folder_count() const {
  std::lock_guard g(lock_);
  // Counts FolderId entries, so a record whose FolderId was already taken at load is not included.
  return by_folder_id_.size();
}

uint64_t FolderStore::packed_total() const {
  std::lock_guard g(lock_);
  return packed_total_;
}

uint32_t FolderStore::last_change() const {
  std::lock_guard g(lock_);
  return db_.change_counter();
}

std::vector<FolderStore::Priority> FolderStore::priorities() const {
  std::lock_guard g(lock_);
  // Returns a copy made under the lock, so the caller can walk it freely.
  return priorities_;
}

void FolderStore::add_fixed_peer_sources(const uint8_t* content_id) {
  // The fixed peers change only while the settings are applied, before any caller runs.
  if (!ports_ || !connections_per_node_) return;
  for (const uint64_t node : fixed_peers_) {
    for (uint32_t j = 0; j < connections_per_node_->load(std::memory_order_relaxed); ++j) {
      QueueMessage sa = QueueMessage::make(kTagSourceAdded, false, content_id);
      // The connection index goes into the top 16 bits and makes each source distinct: node 0x1234
      // with j = 2 gives 0x0002000000001234.
      platform::storeU64(sa.bytes + 24, node + (uint64_t{j} << 48));
      ports_->post_download(sa);
    }
  }
}

bool FolderStore::is_fixed_peer(uint64_t node) const {
  return std::binary_search(fixed_peers_.begin(), fixed_peers_.end(), node);
}

int FolderStore::on_record_loaded(FolderRecord& record) {
  // Runs inside open(), which holds the lock.
  const uint32_t packed = record.packed_size();
  if (packed == 0) return -1;
  std::u16string scratch;
  // A repeated root rejects the whole record, whereas a repeated id only keeps it out of that id's
  // index. Both rejections come before the total is raised, so rejected records do not count.
  if (find_root(root_units(record, scratch))) return -1;
  packed_total_ += packed;
  insert_all(&record, true);
  if (record.status() <= 4) {
    After after;
    note_change(after, record, record.status() < 3);
    // The lock is still held here. note_change() never sets removed, so the waited-for removal
    // messages of run() cannot arise during a load.
    run(after);
  }
  return 0;
}

void FolderStore::set_io_fault_for_test(FolderDb::IoFault hook) {
  std::lock_guard g(lock_);
  db_.set_io_fault_for_test(std::move(hook));
}

void FolderStore::set_db_log(FolderDb::LogSink sink) {
  std::lock_guard g(lock_);
  db_.set_log(std::move(sink));
}

}  // namespace swarmelsrv
