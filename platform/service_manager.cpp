/*
 * Opens the service store and hands out handles to its records, creating and listing them on the
 * way. Rights asked for in open are kept and checked by createService and listServices, while
 * openService checks write access against the record itself. Records marked for deletion are
 * cleaned up by whichever call meets them once the service has stopped, as no supervisor does it.
 */
#include "platform/service_manager.h"

#include <spdlog/spdlog.h>

namespace platform {
namespace {

constexpr uint32_t kManagerWriteRights = kScManagerCreateService | 0xF0000;
constexpr uint32_t kServiceWriteRights = kServiceChangeConfig | kServiceStart | kServiceStop | kServiceDelete;

}  // namespace

uint32_t ServiceManager::open(uint32_t access, std::optional<ServiceManager>& out, const std::string& root,
                              ServiceTiming timing) {
  out.reset();
  ServiceStore store(root);
  // Any write right makes the root check demand a writable store, so the caller learns of it here
  // and not at the first change.
  if (uint32_t rc = store.checkRoot((access & kManagerWriteRights) != 0)) return rc;
  out.emplace(ServiceManager(std::move(store), timing, access));
  return 0;
}

uint32_t ServiceManager::openService(std::string_view name, uint32_t access,
                                     std::optional<ServiceHandle>& out) const {
  out.reset();
  if (!ServiceStore::validName(name)) return kErrorInvalidName;
  ServiceConfig config;
  if (uint32_t rc = store_.readConfig(name, config)) return rc;
  ServiceHandle handle(store_, timing_, config.name, access);
  // The handle gets a chance to remove the record if its service has ended. Reading again tells
  // the outcome: a record still there can be opened, a removed one is reported as unknown.
  if (config.markedForDelete) {
    handle.reapIfDeleted();
    if (store_.readConfig(name, config) != 0) return kErrorServiceDoesNotExist;
  }
  if ((access & kServiceWriteRights) && store_.checkServiceWritable(name) != 0) return kErrorAccessDenied;
  out.emplace(std::move(handle));
  return 0;
}

uint32_t ServiceManager::createService(const ServiceConfig& config, uint32_t access,
                                       std::optional<ServiceHandle>* out) const {
  if (out) out->reset();
  if (!(access_ & kScManagerCreateService)) return kErrorAccessDenied;
  if (!ServiceStore::validName(config.name)) return kErrorInvalidName;
  if (config.binaryPathName.empty()) return kErrorInvalidParameter;
  if (config.foreign && config.foreignState > kServicePaused) return kErrorInvalidParameter;
  // Held from the existence check to the write, so two programs creating the same name cannot both
  // find it free.
  ServiceStore::Lock lock;
  if (uint32_t rc = store_.lock(lock)) return rc;
  ServiceConfig existing;
  uint32_t rc = store_.readConfig(config.name, existing);
  if (rc == 0 && existing.markedForDelete) {
    // A marked record blocks its name while the service still runs; once stopped, it is removed
    // here and creation goes on as for an unknown name.
    if (!store_.hasStopped(config.name)) return kErrorServiceMarkedForDelete;
    if (uint32_t rm = store_.removeService(config.name)) return rm;
    rc = kErrorServiceDoesNotExist;
  }
  if (rc == 0) return kErrorServiceExists;
  if (rc != kErrorServiceDoesNotExist) return rc;
  // Works on a copy so that a deletion mark or foreign state passed in by the caller does not end
  // up in a new record.
  ServiceConfig fresh = config;
  fresh.markedForDelete = false;
  if (!fresh.foreign) fresh.foreignState = 0;
  // A folder left by an earlier record of this name must not lend its old status to the new one.
  store_.removeService(config.name);
  if (uint32_t wr = store_.writeConfig(fresh)) return wr;
  spdlog::info("service store {}: created service {} ({})", store_.root(), fresh.name, fresh.binaryPathName);
  if (out) out->emplace(ServiceHandle(store_, timing_, fresh.name, access));
  return 0;
}

uint32_t ServiceManager::listServices(std::vector<ServiceEntry>& out) const {
  out.clear();
  if (!(access_ & kScManagerEnumerateService)) return kErrorAccessDenied;
  for (const auto& key : store_.listKeys()) {
    ServiceEntry e;
    if (store_.readConfig(key, e.config) != 0) continue;  // removed meanwhile, or damaged (logged)
    ServiceHandle h(store_, timing_, e.config.name, kServiceQueryStatus);
    // A failed query does not drop the entry: its code is stored beside the configuration, and
    // only a record that vanished is skipped.
    e.statusResult = h.queryStatus(e.status);
    if (e.statusResult == kErrorServiceDoesNotExist) continue;  // reaped by the query
    out.push_back(std::move(e));
  }
  return 0;
}

}  // namespace platform
