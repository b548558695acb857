// A lock file held with an exclusive flock: the way two processes that share a file of an
// install tree (say the service and the client library with "appdata/conf/p2pconfig.xml")
// keep their read-modify-write cycles apart. The lock file lives beside the file it guards,
// named "<file>.lock"; its contents are never read or written.
//
// Contract:
//  - LockFile::acquire(path, out) opens path (creating it, mode 0644 less the umask, when
//    missing) and takes an exclusive flock, waiting without time-out while another open of the
//    file holds it. Returns 0 with out holding the lock, or the Win32 code of the failure (out
//    then holds nothing). A lock already held by out is released first.
//  - LockFile::tryAcquire(path, out) is the same without waiting: while another open of the
//    file holds the lock it returns 32 (kErrorSharingViolation) at once and out holds nothing.
//  - The lock is released when the LockFile is destroyed, reset or moved from; the descriptor
//    is close-on-exec, so programs started meanwhile never inherit it.
//  - flock locks belong to the open file description: two LockFiles of one process on the same
//    path exclude each other as two processes do.
//  - record(text) replaces the file's contents with text, for whoever reads the folder (a
//    running instance names itself in its lock file); only while held, else 6. A lock file
//    that could only be opened read-only gives 5.
//
// Thread-safety: one LockFile belongs to one thread at a time; different LockFiles may be used
// from any threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { reset(); }

  static uint32_t acquire(const std::string& path, LockFile& out);
  static uint32_t tryAcquire(const std::string& path, LockFile& out);
  uint32_t record(std::string_view text);
  void reset();
  bool held() const { return fd_ >= 0; }

 private:
  static uint32_t take(const std::string& path, LockFile& out, bool wait);
  int fd_ = -1;
};

}  // namespace platform
