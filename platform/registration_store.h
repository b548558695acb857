// Registration records of our local-server activation, kept beside the service records in the
// same store root (ServiceStore::defaultRoot(), or an explicit root):
//   clsid/{GUID}   LocalServer = the server program's command line (quoted path), AppID
//   appid/{GUID}   LocalService = the service that hosts the class, when it runs as a service
// GUIDs are given as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in any case and stored upper-case.
//
// Results are Win32 codes: 0; 2 not registered; 87 malformed GUID or a value that cannot be
// stored; 5 the store is world-writable or not writable for a change; 13 a damaged record.
// Thread-safety: immutable object; changes are serialised across processes by the store lock and
// every record is replaced atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_store.h"
#include "platform/service_store_record.h"

namespace platform {

struct ClassRegistration {
  std::string localServer;  // command line of the server program, as registered
  std::string appId;        // canonical form, may be empty
};

struct AppIdRegistration {
  std::optional<std::string> localService;  // absent: the server runs as a plain process
};

class RegistrationStore {
 public:
  explicit RegistrationStore(std::string root = ServiceStore::defaultRoot());

  // Canonical upper-case "{8-4-4-4-12}" form of a GUID text; false when malformed.
  static bool canonicalGuid(std::string_view text, std::string& out);

  uint32_t registerClass(std::string_view clsid, std::string_view localServer, std::string_view appId);
  uint32_t readClass(std::string_view clsid, ClassRegistration& out) const;
  uint32_t unregisterClass(std::string_view clsid) const;

  // Writes the AppID record; without localService the record carries no LocalService value.
  uint32_t registerAppId(std::string_view appId, const std::optional<std::string>& localService);
  uint32_t readAppId(std::string_view appId, AppIdRegistration& out) const;
  uint32_t unregisterAppId(std::string_view appId) const;

  // Canonical GUIDs of the records, sorted.
  std::vector<std::string> listClasses() const;
  std::vector<std::string> listAppIds() const;

 private:
  uint32_t writeRecord(const char* kind, std::string_view guid, const RecordFields& fields) const;
  uint32_t readRecord(const char* kind, std::string_view guid, RecordFields& out) const;
  uint32_t removeRecord(const char* kind, std::string_view guid) const;
  std::vector<std::string> list(const char* kind) const;

  ServiceStore store_;
};

}  // namespace platform
