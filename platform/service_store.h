// The folder that holds the service records of one machine (or of one test, or of one install
// when several share a machine).
//
// Layout under the root:
//   store.lock                 flock taken around every read-modify-write of any record
//   services/<name>/config     the record (key=value lines), replaced atomically
//   services/<name>/status     what the service last reported, replaced atomically
//   services/<name>/lock       held with an exclusive lock by the service process for its life
// <name> is the service name with ASCII letters lowered: service names compare without case.
//
// The liveness lock is an open-file-description lock (fcntl F_OFD_*): like flock it belongs to the
// open file, survives fork and exec and goes away with the last process that has it open, and
// unlike flock it can be tested without being taken, so a status query never makes a concurrent
// start see "already running". A process killed with SIGKILL loses it at once, so a query that
// finds it free knows the service is gone, whatever has become of its pid.
//
// The root is $KX_SERVICE_ROOT when set; else, for root, the system folder kDefaultRoot, and for
// any other user a folder of that user's own ("$XDG_STATE_HOME/kestrix/services", by default
// ~/.local/state/kestrix/services), so a desktop user's kestrix can register and start its
// service; the system folder again when neither can be worked out. A world-writable root is
// refused: whoever can write it could make the manager start any program.
// Thread-safety: the object is immutable; concurrent calls from threads and processes are safe
// because writers hold the store lock and every file is replaced by rename.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/service_manager_types.h"

namespace platform {

class ServiceStore {
 public:
  // Environment variable naming the root; the default when it is unset or empty.
  static constexpr const char* kRootEnv = "KX_SERVICE_ROOT";
  static constexpr const char* kDefaultRoot = "/var/lib/kestrix/services";
  static std::string defaultRoot();
  // The same for root (asRoot) or another user, whoever runs.
  static std::string defaultRoot(bool asRoot);
  // Set by the manager for a service it starts: its name and the number of the descriptor that
  // holds its liveness lock (the store root comes in kRootEnv).
  static constexpr const char* kNameEnv = "KX_SERVICE_NAME";
  static constexpr const char* kLockFdEnv = "KX_SERVICE_LOCK_FD";

  // A relative root is taken from the current folder now.
  explicit ServiceStore(std::string root);
  const std::string& root() const { return root_; }

  // 1-255 bytes (one folder name); no '/', '\\', control characters or leading '.'.
  static bool validName(std::string_view name);
  // The on-disk key of a name (ASCII letters lowered).
  static std::string key(std::string_view name);

  std::string serviceDir(std::string_view name) const;
  std::string configPath(std::string_view name) const;
  std::string statusPath(std::string_view name) const;
  std::string lockPath(std::string_view name) const;

  // 0 when the store may be used: 5 when the root is world-writable, or when forWrite and the
  // caller cannot write it. forWrite creates a missing root (0755).
  uint32_t checkRoot(bool forWrite) const;
  // 0 when the caller may change the service's files (5 otherwise).
  uint32_t checkServiceWritable(std::string_view name) const;

  // Exclusive store lock; released by the destructor. ok() is false when it could not be taken.
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();
    bool ok() const { return fd_ >= 0; }

   private:
    friend class ServiceStore;
    int fd_ = -1;
  };
  // 0 and a held lock, or the Win32 code of the failure.
  uint32_t lock(Lock& out) const;

  // 0; 1060 no such record; 13 a record that cannot be read or parsed, or holds a value outside
  // what writeConfig accepts (logged).
  uint32_t readConfig(std::string_view name, ServiceConfig& out) const;
  // Writes the record (creating its folder). 87 when a value cannot be stored or is out of range
  // (type other than own or shared process, start type other than 2-4, error control above 3,
  // empty binary path); 123 bad name.
  uint32_t writeConfig(const ServiceConfig& config) const;
  // Removes the record's folder and files.
  uint32_t removeService(std::string_view name) const;
  // Keys of every record folder, sorted.
  std::vector<std::string> listKeys() const;

  // True while a process holds the service's liveness lock (tested, never taken).
  bool isLockHeld(std::string_view name) const;
  // True when the service is over: its lock is free, or it has reported STOPPED (its process
  // may still be on the way out).
  bool hasStopped(std::string_view name) const;
  // Takes the liveness lock for a process about to be started: 0 and a close-on-exec descriptor
  // holding it; 1056 when another process holds it.
  uint32_t takeServiceLock(std::string_view name, int& fd) const;
  // True when the open descriptor fd is the service's lock file.
  bool isServiceLockFd(std::string_view name, int fd) const;

  // The last status the service wrote; false when there is none, or it is malformed (a field
  // that is not a number, a state outside 1-7, a pid the kernel cannot give).
  bool readStatus(std::string_view name, ServiceStatus& out) const;
  uint32_t writeStatus(std::string_view name, const ServiceStatus& status) const;

 private:
  std::string root_;
};

}  // namespace platform
