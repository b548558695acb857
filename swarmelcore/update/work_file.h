// The work file of an update: sectors taken from other files are appended to it while the plan
// is made and read back when they are written into place. It lives only for one run: its name is
// removed as soon as it is open (the descriptor keeps the data), and before it is closed it is
// cut back to the size it had when opened, so a spare file given by the caller keeps its size.
//
// Contract:
//  - open(path): opens or creates the file for reading and writing, exclusively (flock). Returns
//    0 or the Win32 error.
//  - append(data, len): writes len bytes at the current end; returns 0 and the offset in *at, or
//    the Win32 error (the end does not advance on failure).
//  - read(off, buf, len): the count read, or -1 with *error.
//  - close(): cuts back, closes, deletes the name again (a missing name is not an error).
//  - device(): st_dev of the file, which tells whether it shares the folder's disk.
//
// Thread-safety: one owner thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace swarmel {

class WorkFile {
 public:
  WorkFile() = default;
  ~WorkFile() { close(); }
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;

  uint32_t open(const std::string& path);
  uint32_t append(const void* data, uint64_t len, uint64_t* at);
  int64_t read(uint64_t off, void* buf, uint64_t len, uint32_t* error) const;
  void close();

  bool is_open() const { return fd_ >= 0; }
  dev_t device() const { return device_; }
  uint64_t written() const { return end_ - start_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

}  // namespace swarmel
