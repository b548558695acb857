// shared_folder: the open state that every opener of one folder shares: the folder's ".fpt"
// mapped into memory, the folder's directory descriptor, and the state file kept open.
//
// Contract:
//  - open(id, folder, state_file, writable): maps "<folder>/<tag>/<tag>.fpt". Writable: the
//    whole image read-write (present bits and state words are changed in place and reach the
//    file through the mapping). Read-only: a private copy of the 80-byte header and a read-only
//    view from the file table (rounded down to 65,536) to the end; sector records are not
//    reachable then. The image must be 1 to 0x76543210 bytes, valid, and carry id in bytes
//    0-15, else 1413. The ".fpt" is held with a shared lock while open, the state file with an
//    exclusive one (32 when another process holds either). Returns 0 or a Win32 error; on
//    failure nothing stays open.
//  - close(): releases everything open() took; safe to call twice. Users still attached (see
//    shared_folder_user) are told first, before the image is unmapped.
//  - attach(u) / detach(u): the objects working on this state (one per IFolder). attach
//    returns 0 or 14.
//  - Run-time fields (sector flags, state words) are read and changed only through the atomic
//    accessors here, because write-behind threads change them while other threads read.
//
// Thread-safety: open/close by the folder map under its lock; the accessors from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "swarmelcore/image/torrent_format.h"

// An object working on a shared open state, told when the state is released while it is still
// attached (library shutdown with folders open): from then on it must not touch the state, and
// whatever it still has in flight on the image must be finished before it returns.
class shared_folder_user {
 public:
  virtual void shared_folder_released() = 0;

 protected:
  ~shared_folder_user() = default;
};

class shared_folder {
 public:
  shared_folder() = default;
  ~shared_folder() { close(); }
  shared_folder(const shared_folder&) = delete;
  shared_folder& operator=(const shared_folder&) = delete;

  uint32_t open(const uint8_t id[16], const std::string& folder, const std::string& state_file, bool writable);
  void close();

  bool writable() const { return writable_; }
  const uint8_t* header() const { return header_; }
  // The folder with a trailing "/", and its directory descriptor.
  const std::string& root() const { return root_; }
  int root_fd() const { return root_fd_; }

  uint32_t file_count() const { return swarmel::load_u32(header_ + swarmel::header::kFileCount); }
  uint32_t sector_count() const { return swarmel::load_u32(header_ + swarmel::header::kSectorCount); }
  uint32_t string_count() const { return swarmel::load_u32(header_ + swarmel::header::kStringCount); }
  uint32_t last_data_sector() const { return swarmel::load_u32(header_ + swarmel::header::kLastDataSector); }
  uint64_t total_bytes() const { return swarmel::load_u64(header_ + swarmel::header::kTotalBytes); }

  // File record i (immutable fields: first_sector, size, mtime, attributes, strings).
  uint8_t* file_record(uint64_t i) const { return file_table_ + i * swarmel::kFileRecordSize; }
  uint32_t file_first_sector(uint64_t i) const { return swarmel::load_u32(file_record(i) + swarmel::file_rec::kFirstSector); }
  uint64_t file_size(uint64_t i) const { return swarmel::load_u64(file_record(i) + swarmel::file_rec::kSize); }
  uint32_t file_sector_count(uint64_t i) const {
    return static_cast<uint32_t>(swarmel::sectors_for_size(file_size(i)));
  }
  // The record index of the file holding sector k (k below sector_count).
  uint32_t file_of_sector(uint32_t k) const;
  // Relative path of file i (see swarmelcore/image/folder_files.h).
  std::string file_path(uint64_t i) const;

  // Writable opens only.
  uint8_t* sector_record(uint64_t k) const { return view_ + swarmel::kImageHeaderSize + k * swarmel::kSectorRecordSize; }
  uint32_t sector_length(uint64_t k) const { return swarmel::load_u16(sector_record(k) + swarmel::sector_rec::kLengthWord); }
  uint8_t sector_period(uint64_t k) const { return sector_record(k)[swarmel::sector_rec::kPeriod]; }
  uint8_t sector_flags(uint64_t k) const {
    return std::atomic_ref<uint8_t>(sector_record(k)[swarmel::sector_rec::kFlags]).load(std::memory_order_relaxed);
  }
  // Sets or clears bits; returns the flags before.
  uint8_t sector_flags_or(uint64_t k, uint8_t bits) const {
    return std::atomic_ref<uint8_t>(sector_record(k)[swarmel::sector_rec::kFlags]).fetch_or(bits, std::memory_order_relaxed);
  }
  uint8_t sector_flags_and(uint64_t k, uint8_t bits) const {
    return std::atomic_ref<uint8_t>(sector_record(k)[swarmel::sector_rec::kFlags]).fetch_and(bits, std::memory_order_relaxed);
  }
  // Present for the transfer: in place (0x80), staged (0x08), or never travelling (inline or
  // pattern data, or an empty sector). The empty sector (a folder holding only empty files)
  // counts too: a range of 0 bytes is answered like a range the peer does not have, so it
  // would be asked for forever.
  bool present_for_transfer(uint64_t k) const {
    return (sector_flags(k) & (swarmel::kSectorPresent | swarmel::kSectorStaged)) != 0 || sector_period(k) != 0 ||
           sector_length(k) == 0;
  }
  std::atomic_ref<uint32_t> state_word(uint64_t i) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(file_record(i) + swarmel::file_rec::kStateWord));
  }

  uint32_t attach(shared_folder_user* u);
  void detach(shared_folder_user* u);

  // Bookkeeping of the folder map (under its lock).
  uint32_t open_count = 0;
  std::shared_ptr<platform::Event> open_event;

 private:
  bool writable_ = false;
  uint8_t header_copy_[swarmel::kImageHeaderSize] = {};
  const uint8_t* header_ = header_copy_;
  uint8_t* view_ = nullptr;
  size_t view_length_ = 0;
  uint8_t* file_table_ = nullptr;
  int image_fd_ = -1;
  int root_fd_ = -1;
  int state_writer_ = -1;
  int state_reader_ = -1;
  std::string root_;
  std::string state_path_;
  std::mutex users_lock_;
  std::vector<shared_folder_user*> users_;
};
