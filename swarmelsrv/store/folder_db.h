// FolderDb: the folder database file, an array of 2048-byte FolderRecord slots read and written
// as 4096-byte pages. No header, journal or index on disk: every slot is read and validated at
// open, and the slots stay in page memory, where the folder store changes them and writes the
// slot's page after each change.
//
// Contract:
//  - open(path, on_record) closes what is open, then opens or creates the file (read-write,
//    every write synchronous) and takes an exclusive lock on it: a second opener, in this
//    process or another, fails with 32 (sharing violation). It reads at most the first
//    kLoadCap bytes (runs of pages per read). A slot is live when all of it was read, its offset
//    field equals its position, its mark is live and on_record returns 0; every other slot
//    becomes free (in memory only: its offset field set, its mark "DELETED\0"). The next new
//    page starts after the last page read. Free slots (the free mark at their own position)
//    and slots of zeros stay silent. Logged at level 0 with their offset: a slot at its
//    position with the live mark whose record is invalid (its first failed test named) or that
//    on_record refuses, a partial last page of a cut file (not the page the cap cuts), and in
//    one line the count of slots that are neither live nor free (overwritten bytes, a page
//    copied elsewhere) with the first one's offset. Such a load keeps the file as it was, byte for byte,
//    as "<path>.bad" (temp, fsync, rename) before anything is written to it, unless a copy is
//    already there (that one was taken before the dropped slots could be reused).
//    Returns 0 (change counter 1) or a Win32 code; a read error fails the open rather than
//    handing out slots that may hold records.
//    Access::kReadOnly (the inspection tool) neither creates, locks nor writes the file.
//  - allocate_slot(): the most recently freed slot (LIFO) marked live; else a new zeroed page,
//    whose first slot becomes free and whose second slot is returned live. nullptr when the
//    database is not open for writing or no memory is left. Slots never move.
//  - write_page(slot): the change counter grows by 1, then the whole page holding the slot is
//    written at the slot's page offset (both slots as they are in memory). Returns 0 or the
//    Win32 code, also logged at level 0 ("err(%u): write database page %llu.").
//  - free_slot(slot): marks it free, pushes it on the free list and writes its page.
//    release_slot(slot): the same in memory only (undoing an allocation whose write failed).
//  - close(): closes the file (dropping the lock), returns the pool to its first block,
//    empties the free list; counter and next slot offset become 0. Every slot pointer is
//    invalid afterwards.
//
// Thread-safety: not thread-safe; the folder store calls it under its lock only. Writes are
// synchronous, so at most one page write is ever in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "swarmelsrv/store/folder_record.h"
#include "swarmelsrv/store/page_pool.h"

namespace swarmelsrv {

class FolderDb {
 public:
  static constexpr uint64_t kLoadCap = 0x12345678;
  static constexpr uint32_t kPageBytes = 4096;

  enum class Access { kReadWrite, kReadOnly };
  enum class IoOp { kRead, kWrite };

  // 0 keeps a loaded record live; anything else makes its slot free.
  using LoadCallback = std::function<int(FolderRecord& record)>;
  // Where error lines go: the service log (the engine's log_writer) unless a sink is set.
  using LogSink = std::function<void(uint32_t level, const std::string& line)>;
  // Test seam: runs before each page read or write; a non-zero errno fails that transfer.
  using IoFault = std::function<int(IoOp op, uint64_t offset)>;

  FolderDb() = default;
  ~FolderDb();
  FolderDb(const FolderDb&) = delete;
  FolderDb& operator=(const FolderDb&) = delete;

  uint32_t open(const std::string& path, const LoadCallback& on_record, Access access = Access::kReadWrite);
  void close();
  bool is_open() const { return fd_ >= 0; }

  FolderRecord* allocate_slot();
  uint32_t write_page(const FolderRecord* slot);
  uint32_t free_slot(FolderRecord* slot);
  void release_slot(FolderRecord* slot);

  uint32_t change_counter() const { return change_counter_; }
  uint64_t next_slot_offset() const { return next_slot_offset_; }
  size_t free_slot_count() const { return free_slots_.size(); }
  // Of the last open: slots and partial pages dropped with a log line; whether .bad was written.
  size_t dropped_at_load() const { return dropped_; }
  bool kept_bad_copy() const { return kept_bad_; }

  void set_log(LogSink sink) { log_ = std::move(sink); }
  void set_io_fault_for_test(IoFault hook) { fault_ = std::move(hook); }

 private:
  void log_line(const std::string& line);
  void log_error(const char* what, uint32_t code, uint64_t offset);
  void log_dropped(uint64_t offset, const char* why);
  void keep_bad_copy(const std::string& path, uint64_t size);

  PagePool pool_;
  int fd_ = -1;
  bool writable_ = false;
  uint64_t next_slot_offset_ = 0;
  uint32_t change_counter_ = 0;
  std::vector<FolderRecord*> free_slots_;
  size_t dropped_ = 0;
  bool kept_bad_ = false;
  LogSink log_;
  IoFault fault_;
};

}  // namespace swarmelsrv
