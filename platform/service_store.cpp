/*
 * Keeps each service's record, last status and liveness lock as small files in one folder per
 * service. Calls work out their paths from root_ and the lowered name, then read or replace whole
 * files, so nothing is cached between them. Records pass through RecordFields both ways, and
 * validRecord applies the same limits in readConfig and writeConfig. Neither of those takes the
 * store lock: a caller that reads, changes and writes back must hold lock() across all of it.
 * Liveness comes from the lock file, not from the status text, which may be left over from a dead
 * process.
 */
#include "platform/service_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/paths.h"
#include "platform/service_store_record.h"
#include "platform/whole_file.h"

namespace platform {
namespace {

// A name is one folder name on disk, so it gets the file system's limit rather than 256.
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxBinaryPathBytes = 32767;
constexpr size_t kMaxTextBytes = 1024;
constexpr size_t kMaxDependencies = 64;

// Largest pid the kernel can hand out (PID_MAX_LIMIT on 64-bit systems).
constexpr uint32_t kMaxPid = 4194304;

// The limits a record keeps on the way in and on the way out, so that a record damaged on disk
// or edited by hand is refused rather than handed to a caller.
bool validRecord(const ServiceConfig& c) {
  // The interactive flag may accompany either process type, so it is masked off before the type is
  // compared.
  uint32_t type = c.serviceType & ~kServiceInteractiveProcess;
  // Storability matters as much as length: a line break inside a value would turn its tail into a
  // separate field when the record is read back.
  bool ok = !c.binaryPathName.empty() && c.binaryPathName.size() <= kMaxBinaryPathBytes &&
            c.displayName.size() <= kMaxTextBytes && c.account.size() <= kMaxTextBytes &&
            c.dependencies.size() <= kMaxDependencies && isStorableValue(c.binaryPathName) &&
            isStorableValue(c.displayName) && isStorableValue(c.account) &&
            (type == kServiceWin32OwnProcess || type == kServiceWin32ShareProcess) && c.startType >= kServiceAutoStart &&
            c.startType <= kServiceDisabled && c.errorControl <= kServiceErrorCritical && c.foreignState <= kServicePaused;
  // Each dependency must itself be a valid service name, which also rules out line breaks.
  for (const auto& d : c.dependencies) ok = ok && ServiceStore::validName(d);
  return ok;
}

// Reads a number field that may be absent (then v keeps its default); false when it is present
// but not a number.
bool optionalU32(const RecordFields& f, std::string_view key, uint32_t& v) {
  // An absent field succeeds and leaves v alone, so the caller's initial value is the default. A
  // field that is present but empty is refused by fieldU32.
  return !findField(f, key) || fieldU32(f, key, v);
}

// The root travels to the services the manager starts, which run in their own folders: a
// relative root would name another place there.
std::string absoluteRoot(const std::string& given) {
  std::string root = given;
  // Searching backwards from position 0 can only match there, so this tests for a leading slash.
  // An empty root is relative too and becomes the current folder.
  if (given.rfind('/', 0) != 0) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    // If the current folder cannot be found, the root stays as given.
    if (!ec) root = (cwd / given).string();
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

// The effective user decides, since file access is granted by that id.
std::string ServiceStore::defaultRoot() { return defaultRoot(::geteuid() == 0); }

std::string ServiceStore::defaultRoot(bool asRoot) {
  const char* env = std::getenv(kRootEnv);
  // Returned as it stands, even for root; the constructor makes it absolute.
  if (env && *env) return env;
  // Only root may write the system folder; a user's store sits in that user's state folder.
  const std::string state = asRoot ? std::string() : xdgBaseDir("XDG_STATE_HOME", ".local/state");
  return state.empty() ? std::string(kDefaultRoot) : joinPath(state, "kestrix/services");
}

// Resolved once here, so a later change of the current folder does not move the store.
ServiceStore::ServiceStore(std::string root) : root_(absoluteRoot(root)) {}

bool ServiceStore::validName(std::string_view name) {
  // Refusing a leading '.' also keeps out "." and "..", which name other folders than the record's
  // own.
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return false;
  // Read as unsigned so that UTF-8 bytes of 0x80 and above do not turn negative and fail the
  // control character test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// Lowers only A-Z by arithmetic, so the key does not vary with the locale and other bytes pass
// through: "MySvc" gives "mysvc".
std::string ServiceStore::key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

// Expects a name that validName accepts; only case is folded here, so "Foo" and "foo" share one
// folder.
std::string ServiceStore::serviceDir(std::string_view name) const {
  return root_ + "/services/" + key(name);
}
std::string ServiceStore::configPath(std::string_view name) const { return serviceDir(name) + "/config"; }
std::string ServiceStore::statusPath(std::string_view name) const { return serviceDir(name) + "/status"; }
std::string ServiceStore::lockPath(std::string_view name) const { return serviceDir(name) + "/lock"; }

uint32_t ServiceStore::checkRoot(bool forWrite) const {
  struct stat st {};
  if (::stat(root_.c_str(), &st) != 0) {
    // A missing root is no error for a reader, who simply finds no services; only a writer goes on
    // to create it.
    if (errno != ENOENT || !forWrite) return errno == ENOENT ? 0 : errnoToWin32(errno);
    // Creating the inner folder makes the root on the way, as one of its parents.
    if (int err = makeFolders(root_ + "/services", 0755)) {
      spdlog::error("service store {}: cannot create: {}", root_, std::strerror(err));
      return errnoToWin32(err);
    }
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return kErrorFileNotFound;
  if (st.st_mode & S_IWOTH) {
    spdlog::error("service store {}: refused, the folder is writable by everyone", root_);
    return kErrorAccessDenied;
  }
  if (forWrite && ::access(root_.c_str(), W_OK) != 0) return kErrorAccessDenied;
  return 0;
}

// The reason for a failure is not looked at, so a missing folder also gives kErrorAccessDenied. A
// caller that must tell the two apart has to look for the record first.
uint32_t ServiceStore::checkServiceWritable(std::string_view name) const {
  return ::access(serviceDir(name).c_str(), W_OK) == 0 ? 0 : kErrorAccessDenied;
}

// Closes the descriptor held so far, which releases that lock, then takes over the other's.
// Without the self check it would close the one it is meant to keep.
ServiceStore::Lock& ServiceStore::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ServiceStore::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the flock
}

// Waits as long as another holder has the lock. Each call opens the file anew, so the lock also
// excludes threads of the same process, and a thread that calls this while it already holds the
// lock waits for itself.
uint32_t ServiceStore::lock(Lock& out) const {
  std::string path = root_ + "/store.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A caller who may not write the file can still lock it, because flock does not ask for a
  // writable descriptor.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because logging may change errno.
    int err = errno;
    spdlog::error("service store {}: cannot open the store lock: {}", root_, std::strerror(err));
    return errnoToWin32(err);
  }
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal ended the wait, not a failure, so wait again.
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    spdlog::error("service store {}: cannot take the store lock: {}", root_, std::strerror(err));
    return errnoToWin32(err);
  }
  // Emptied first, so that a descriptor out still held is closed rather than overwritten.
  out = Lock();
  out.fd_ = fd;
  return 0;
}

uint32_t ServiceStore::readConfig(std::string_view name, ServiceConfig& out) const {
  // No record can exist under such a name, so it is reported as missing rather than as a bad name.
  if (!validName(name)) return kErrorServiceDoesNotExist;
  std::string text;
  uint32_t rc = readWholeFile(configPath(name), kMaxRecordBytes, text);
  if (rc == kErrorFileNotFound || rc == kErrorPathNotFound) return kErrorServiceDoesNotExist;
  if (rc != 0) {
    spdlog::error("service store {}: cannot read the record of {}: ({}) {}", root_, name, rc, serviceErrorText(rc));
    // Only lack of access keeps its own code; the other read failures count as a damaged record.
    return rc == kErrorAccessDenied ? kErrorAccessDenied : kErrorInvalidData;
  }
  RecordFields f;
  const std::string* stored = nullptr;
  const std::string* bin = nullptr;
  // The name inside must match the folder apart from case, so a record copied into another
  // service's folder is refused.
  if (!parseRecord(text, f) || !(stored = findField(f, "name")) || !(bin = findField(f, "bin")) ||
      key(*stored) != key(name)) {
    spdlog::error("service store {}: the record of {} is damaged", root_, name);
    return kErrorInvalidData;
  }
  ServiceConfig c;
  // The stored spelling is returned, not the caller's: asking for "foo" can give "Foo".
  c.name = *stored;
  c.binaryPathName = *bin;
  if (auto* v = findField(f, "display")) c.displayName = *v;
  if (auto* v = findField(f, "account")) c.account = *v;
  uint32_t foreign = 0, deleted = 0, state = 0;
  bool hasState = findField(f, "state") != nullptr;
  // The chain stops at the first bad field and leaves later ones at their defaults, which does no
  // harm since the record is then refused below. A "state" line is accepted only with "foreign=1"
  // and a value from 1 to 7.
  bool ok = optionalU32(f, "type", c.serviceType) && optionalU32(f, "start", c.startType) &&
            optionalU32(f, "error", c.errorControl) && optionalU32(f, "foreign", foreign) && foreign <= 1 &&
            optionalU32(f, "deleted", deleted) && deleted <= 1 && optionalU32(f, "state", state) &&
            (!hasState || (foreign && state >= kServiceStopped && state <= kServicePaused));
  c.foreign = foreign != 0;
  c.markedForDelete = deleted != 0;
  // Without a "state" line this is 0, which writeConfig leaves out again, so the record survives a
  // round trip.
  if (c.foreign) c.foreignState = state;
  for (const auto& [k, v] : f) {
    if (k == "dependency") c.dependencies.push_back(v);
    // Stops one past the limit: 65 entries are enough for validRecord to refuse the record.
    if (c.dependencies.size() > kMaxDependencies) break;
  }
  if (!ok || !validRecord(c)) {
    spdlog::error("service store {}: the record of {} is damaged", root_, name);
    return kErrorInvalidData;
  }
  // Assigned only here, so a failed read leaves the caller's object as it was.
  out = std::move(c);
  return 0;
}

uint32_t ServiceStore::writeConfig(const ServiceConfig& c) const {
  if (!validName(c.name)) return kErrorInvalidName;
  // Checked before anything touches the disk, so a refused record leaves the stored one in place.
  if (!validRecord(c)) return kErrorInvalidParameter;
  RecordFields f{{"name", c.name},
                 {"display", c.displayName},
                 {"bin", c.binaryPathName},
                 {"type", std::to_string(c.serviceType)},
                 {"start", std::to_string(c.startType)},
                 {"error", std::to_string(c.errorControl)},
                 {"account", c.account}};
  // The key repeats, one line for each dependency, and readConfig collects them in the same order.
  for (const auto& d : c.dependencies) f.emplace_back("dependency", d);
  if (c.foreign) {
    f.emplace_back("foreign", "1");
    if (c.foreignState != 0) f.emplace_back("state", std::to_string(c.foreignState));
  }
  if (c.markedForDelete) f.emplace_back("deleted", "1");
  // The folder must exist before the record goes into it. If the write then fails, a new folder
  // has no config and listKeys passes over it.
  if (int err = makeFolders(serviceDir(c.name), 0755)) {
    spdlog::error("service store {}: cannot create the folder of {}: {}", root_, c.name, std::strerror(err));
    return errnoToWin32(err);
  }
  if (uint32_t rc = replaceFileAtomically(configPath(c.name), formatRecord(f))) {
    spdlog::error("service store {}: cannot write the record of {}: ({}) {}", root_, c.name, rc, serviceErrorText(rc));
    return rc;
  }
  return 0;
}

uint32_t ServiceStore::removeService(std::string_view name) const {
  std::string dir = serviceDir(name);
  DIR* d = ::opendir(dir.c_str());
  // A folder that is already gone counts as removed.
  if (!d) return errno == ENOENT ? 0 : errnoToWin32(errno);
  // Paths are collected first, so the folder does not change while readdir walks it.
  std::vector<std::string> files;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") files.push_back(dir + "/" + n);
  }
  ::closedir(d);
  // The config goes first: a half-removed folder then reads as "no such service".
  std::string config = configPath(name);
  // A missing config is accepted, so a removal that was cut short can be finished by calling
  // again.
  if (::unlink(config.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    spdlog::error("service store {}: cannot remove the record of {}: {}", root_, name, std::strerror(err));
    return errnoToWin32(err);
  }
  // Single failures are not reported here; a file that stays behind makes the rmdir below fail and
  // log a warning.
  for (const auto& f : files)
    if (f != config) ::unlink(f.c_str());
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT)
    spdlog::warn("service store {}: folder of {} not removed: {}", root_, name, std::strerror(errno));
  // Success even when the folder stays, because without its config readConfig and listKeys no
  // longer see the service.
  return 0;
}

std::vector<std::string> ServiceStore::listKeys() const {
  std::vector<std::string> keys;
  std::string dir = root_ + "/services";
  DIR* d = ::opendir(dir.c_str());
  // A folder that is missing or cannot be opened gives an empty list, not an error.
  if (!d) return keys;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // The name test drops "." and ".."; the config test drops folders that are half made or half
    // removed.
    if (validName(n) && ::access((dir + "/" + n + "/config").c_str(), F_OK) == 0) keys.push_back(n);
  }
  ::closedir(d);
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace {
// A length of 0 reaches to the end of the file however far it grows, so even an empty lock file is
// covered. F_OFD_* calls require l_pid to be 0.
struct flock wholeFileLock(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  return fl;
}
}  // namespace

bool ServiceStore::isLockHeld(std::string_view name) const {
  int fd = ::open(lockPath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // never started
  struct flock fl = wholeFileLock(F_WRLCK);
  // The kernel sets l_type to F_UNLCK when the asked-for write lock could be placed, and otherwise
  // describes the lock in its way. A query that fails counts as not held.
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool ServiceStore::hasStopped(std::string_view name) const {
  // The lock is asked first, so a RUNNING status left by a killed process is not believed. While
  // the lock is held, a missing or damaged status counts as not stopped.
  if (!isLockHeld(name)) return true;
  ServiceStatus s;
  return readStatus(name, s) && s.currentState == kServiceStopped;
}

uint32_t ServiceStore::takeServiceLock(std::string_view name, int& fd) const {
  // Opened for writing because an exclusive fcntl lock needs a writable descriptor.
  fd = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    spdlog::error("service store {}: cannot open the lock of {}: {}", root_, name, std::strerror(err));
    return errnoToWin32(err);
  }
  struct flock fl = wholeFileLock(F_WRLCK);
  // Does not wait: a conflicting lock fails at once. On success the caller owns fd, and closing
  // its last copy gives the lock up.
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  int err = errno;
  ::close(fd);
  fd = -1;
  // POSIX allows either code for a conflicting lock.
  if (err == EAGAIN || err == EACCES) return kErrorServiceAlreadyRunning;
  spdlog::error("service store {}: cannot take the lock of {}: {}", root_, name, std::strerror(err));
  return errnoToWin32(err);
}

// Compares device and inode, so it recognises the file however it was opened. It does not tell
// whether the lock is held.
bool ServiceStore::isServiceLockFd(std::string_view name, int fd) const {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(lockPath(name).c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool ServiceStore::readStatus(std::string_view name, ServiceStatus& out) const {
  std::string text;
  // Not logged, since a service that has not reported yet has no status file.
  if (readWholeFile(statusPath(name), kMaxRecordBytes, text) != 0) return false;
  RecordFields f;
  ServiceStatus s;
  // Written by the service process, so checked like any outside input: a report that is not
  // wholly well-formed counts as no report at all.
  bool ok = parseRecord(text, f) && fieldU32(f, "state", s.currentState) && s.currentState >= kServiceStopped &&
            s.currentState <= kServicePaused && optionalU32(f, "controls", s.controlsAccepted) &&
            optionalU32(f, "exit", s.win32ExitCode) && optionalU32(f, "specific", s.serviceSpecificExitCode) &&
            optionalU32(f, "checkpoint", s.checkPoint) && optionalU32(f, "waithint", s.waitHint) &&
            optionalU32(f, "pid", s.processId) && s.processId <= kMaxPid;
  if (!ok) {
    spdlog::warn("service store {}: the status of {} is damaged, ignored", root_, name);
    return false;
  }
  out = s;
  return true;
}

// Writes every field, zeros included, and checks no ranges; readStatus does that when the file is
// read. The service's folder is not created here, unlike in writeConfig.
uint32_t ServiceStore::writeStatus(std::string_view name, const ServiceStatus& s) const {
  RecordFields f{{"state", std::to_string(s.currentState)},
                 {"controls", std::to_string(s.controlsAccepted)},
                 {"exit", std::to_string(s.win32ExitCode)},
                 {"specific", std::to_string(s.serviceSpecificExitCode)},
                 {"checkpoint", std::to_string(s.checkPoint)},
                 {"waithint", std::to_string(s.waitHint)},
                 {"pid", std::to_string(s.processId)}};
  if (uint32_t rc = replaceFileAtomically(statusPath(name), formatRecord(f))) {
    spdlog::error("service store {}: cannot write the status of {}: ({}) {}", root_, name, rc, serviceErrorText(rc));
    return rc;
  }
  return 0;
}

}  // namespace platform
