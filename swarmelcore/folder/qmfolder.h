// qmfolder: the library's IFolder (see ifolder.h for the slots' contract) over one shared open
// state, with the descriptors this object keeps open for reading and, with write-behind, its
// writer thread (which owns the write descriptors).
//
// Update planning and the service reach a folder only through this object and the exports in
// open_folder_exports.h; it holds no state that another qmfolder of the same folder would need.
//
// When the shared state is released under the object (fs_clean_up with the folder still open),
// the writer first writes and posts every range it was given; the object can then only be
// closed.
//
// Thread-safety: one thread at a time per object (see ifolder.h).
#pragma once

#include <cstdint>
#include <memory>

#include "swarmelcore/folder/fd_cache.h"
#include "swarmelcore/folder/ifolder.h"
#include "swarmelcore/folder/shared_folder.h"
#include "swarmelcore/folder/write_behind.h"

class qmfolder final : public IFolder, private shared_folder_user {
 public:
  // Read descriptors of files this large stay open in writable opens (the file is still being
  // served while it downloads).
  static constexpr uint64_t kKeepReadOpenFrom = 8388608;
  static constexpr uint32_t kMultiSectorRunBytes = 524288;
  static constexpr uint32_t kSmallFileRunBytes = 458752;

  // Returns 0, or 14 when the object or its writer cannot be made.
  static uint32_t create(shared_folder* folder, bool with_writer, qmfolder** out);
  // Ends the writer after it has written and posted everything queued, closes the descriptors.
  ~qmfolder();

  // Null once the shared state was released under the object.
  shared_folder* shared() const { return folder_; }

  uint32_t get_summary(folder_summary* out) override;
  uint32_t get_present_bitmap(uint8_t* out, uint32_t* length_out) override;
  uint32_t get_wanted_ranges(int shuffle_runs, wanted_range* out, uint64_t* count) override;
  uint32_t prepare_range(folder_range* r) override;
  uint32_t accept_range(folder_range* r) override;
  uint32_t read_range(folder_range* r) override;

 private:
  explicit qmfolder(shared_folder* folder) : folder_(folder) {}
  void shared_folder_released() override;
  // 0 with the range's byte count, or 9 when the range lies outside the data sectors or moves
  // more than kMaxRangeBytes.
  uint32_t range_bytes(uint32_t first, uint32_t last, uint64_t* bytes) const;
  bool verify_sector(uint32_t k, const uint8_t* data, uint32_t length) const;
  uint32_t read_file(uint32_t file, void* out, uint64_t length, uint64_t offset);

  shared_folder* folder_;
  fd_cache read_fds_;
  std::unique_ptr<write_behind> writer_;
};
