/*
 * Keeps class and AppID registrations as one file per GUID, in a folder per kind under the store
 * root. The public register, read and unregister calls check their own values and then go through
 * writeRecord, readRecord and removeRecord, which turn the GUID into the file name. Writers and
 * removers hold the store lock, while readers take none and depend on whole-file replacement. The
 * object holds only the store, so every call works from the disk afresh.
 */
#include "platform/registration_store.h"

#include "platform/whole_file.h"

#include <dirent.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Upper limit for one field value in bytes, checked before anything is written; a value of exactly
// this length still passes.
constexpr size_t kMaxValueBytes = 32767;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

RegistrationStore::RegistrationStore(std::string root) : store_(std::move(root)) {}

// Copies the text, checks it character by character and upper-cases a-f on the way. The braces sit
// at 0 and 37; eight digits fill 1 to 8, so the first dash is at 9, then 14, 19 and 24, leaving 25
// to 36 for the last twelve. out is assigned only on success, so a malformed text leaves it as it
// was.
bool RegistrationStore::canonicalGuid(std::string_view text, std::string& out) {
  static constexpr size_t kDashes[] = {9, 14, 19, 24};
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::string g(text);
  for (size_t i = 1; i < 37; ++i) {
    bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
    if (dash ? g[i] != '-' : !isHex(g[i])) return false;
    if (g[i] >= 'a' && g[i] <= 'f') g[i] = static_cast<char>(g[i] - 'a' + 'A');
  }
  out = std::move(g);
  return true;
}

uint32_t RegistrationStore::writeRecord(const char* kind, std::string_view guid, const RecordFields& fields) const {
  std::string key;
  if (!canonicalGuid(guid, key)) return kErrorInvalidParameter;
  // All values are checked before the store is touched, so a rejected record creates no folder and
  // leaves an existing one unchanged.
  for (const auto& [k, v] : fields)
    if (!isStorableValue(v) || v.size() > kMaxValueBytes) return kErrorInvalidParameter;
  if (uint32_t rc = store_.checkRoot(true)) return rc;
  ServiceStore::Lock lock;
  if (uint32_t rc = store_.lock(lock)) return rc;
  std::string dir = store_.root() + "/" + kind;
  if (int err = makeFolders(dir, 0755)) {
    spdlog::error("registration store {}: cannot create {}: {}", store_.root(), dir, std::strerror(err));
    return errnoToWin32(err);
  }
  // The replacement is atomic because readRecord takes no lock: a concurrent reader must find
  // either the old record or the new one, not a partly written file.
  if (uint32_t rc = replaceFileAtomically(dir + "/" + key, formatRecord(fields))) {
    spdlog::error("registration store {}: cannot write {}/{}: ({}) {}", store_.root(), kind, key, rc,
                  serviceErrorText(rc));
    return rc;
  }
  return 0;
}

uint32_t RegistrationStore::readRecord(const char* kind, std::string_view guid, RecordFields& out) const {
  std::string key;
  if (!canonicalGuid(guid, key)) return kErrorInvalidParameter;
  if (uint32_t rc = store_.checkRoot(false)) return rc;
  std::string text;
  uint32_t rc = readWholeFile(store_.root() + "/" + kind + "/" + key, kMaxRecordBytes, text);
  // A missing kind folder counts as not registered too, since writeRecord creates that folder only
  // with the first record.
  if (rc == kErrorFileNotFound || rc == kErrorPathNotFound) return kErrorFileNotFound;
  // A file that was read but does not parse arrives here with rc still 0, so the log shows 0 while
  // the caller gets kErrorInvalidData.
  if (rc != 0 || !parseRecord(text, out)) {
    spdlog::error("registration store {}: record {}/{} cannot be read ({})", store_.root(), kind, key, rc);
    return rc == kErrorAccessDenied ? kErrorAccessDenied : kErrorInvalidData;
  }
  return 0;
}

uint32_t RegistrationStore::removeRecord(const char* kind, std::string_view guid) const {
  std::string key;
  if (!canonicalGuid(guid, key)) return kErrorInvalidParameter;
  if (uint32_t rc = store_.checkRoot(false)) return rc;
  ServiceStore::Lock lock;
  if (uint32_t rc = store_.lock(lock)) return rc;
  std::string path = store_.root() + "/" + kind + "/" + key;
  if (::unlink(path.c_str()) != 0) {
    // errno is saved before logging, which could change it. ENOENT returns without an error log,
    // as removing an unregistered GUID is an ordinary outcome.
    int err = errno;
    if (err == ENOENT) return kErrorFileNotFound;
    spdlog::error("registration store {}: cannot remove {}/{}: {}", store_.root(), kind, key, std::strerror(err));
    return errnoToWin32(err);
  }
  return 0;
}

// Takes no lock and returns an empty list when the folder cannot be opened, for instance before
// the first registration.
std::vector<std::string> RegistrationStore::list(const char* kind) const {
  std::vector<std::string> out;
  DIR* d = ::opendir((store_.root() + "/" + kind).c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string key;
    // Only names already in canonical form count. This skips "." and ".." and other stray files,
    // and also a lower-case GUID, which readRecord could not open because it looks up the
    // upper-case name.
    if (canonicalGuid(e->d_name, key) && key == e->d_name) out.push_back(key);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

uint32_t RegistrationStore::registerClass(std::string_view clsid, std::string_view localServer,
                                          std::string_view appId) {
  // The AppID is stored in canonical form because readClass rejects any other spelling. An empty
  // one is stored as an empty value, and no check is made that its own record exists.
  std::string app;
  if (localServer.empty() || (!appId.empty() && !canonicalGuid(appId, app))) return kErrorInvalidParameter;
  return writeRecord("clsid", clsid, {{"LocalServer", std::string(localServer)}, {"AppID", app}});
}

uint32_t RegistrationStore::readClass(std::string_view clsid, ClassRegistration& out) const {
  RecordFields f;
  if (uint32_t rc = readRecord("clsid", clsid, f)) return rc;
  const std::string* server = findField(f, "LocalServer");
  if (!server || server->empty()) {
    spdlog::error("registration store {}: clsid/{} names no server program", store_.root(), clsid);
    return kErrorInvalidData;
  }
  const std::string* app = findField(f, "AppID");
  std::string canonical;
  // A missing or empty AppID is allowed and reads back as empty. Both checks come before out is
  // filled, so a damaged record leaves the caller's structure unchanged.
  if (app && !app->empty() && (!canonicalGuid(*app, canonical) || canonical != *app)) {
    spdlog::error("registration store {}: clsid/{} names a malformed AppID", store_.root(), clsid);
    return kErrorInvalidData;
  }
  out.localServer = *server;
  out.appId = app ? *app : std::string();
  return 0;
}

uint32_t RegistrationStore::unregisterClass(std::string_view clsid) const { return removeRecord("clsid", clsid); }

uint32_t RegistrationStore::registerAppId(std::string_view appId, const std::optional<std::string>& localService) {
  RecordFields f;
  // Without a service the record is written with no fields, so its existence alone marks the AppID
  // as registered. A given but invalid name fails before any write.
  if (localService) {
    if (!ServiceStore::validName(*localService)) return kErrorInvalidParameter;
    f.emplace_back("LocalService", *localService);
  }
  return writeRecord("appid", appId, f);
}

uint32_t RegistrationStore::readAppId(std::string_view appId, AppIdRegistration& out) const {
  RecordFields f;
  if (uint32_t rc = readRecord("appid", appId, f)) return rc;
  const std::string* svc = findField(f, "LocalService");
  // The value names a record in the service store: one that is not a service name is damage.
  if (svc && !ServiceStore::validName(*svc)) {
    spdlog::error("registration store {}: appid/{} names no valid service", store_.root(), appId);
    return kErrorInvalidData;
  }
  out.localService = svc ? std::optional<std::string>(*svc) : std::nullopt;
  return 0;
}

uint32_t RegistrationStore::unregisterAppId(std::string_view appId) const { return removeRecord("appid", appId); }

std::vector<std::string> RegistrationStore::listClasses() const { return list("clsid"); }
std::vector<std::string> RegistrationStore::listAppIds() const { return list("appid"); }

}  // namespace platform
