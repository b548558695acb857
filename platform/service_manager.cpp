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
  if (uint32_t rc = store.checkRoot((access & kManagerWriteRights) != 0)) return rc;
  out.emplace(ServiceManager(std::move(store), timing, access));
  return 0;
}

uint32_t ServiceManager::openService(std::string_view name, uint32_t access,
                                     std::optional<ServiceHandle>& out) const {
  out.reset();
  if (!ServiceStore::validName(name)) return svc_error::kInvalidName;
  ServiceConfig config;
  if (uint32_t rc = store_.readConfig(name, config)) return rc;
  ServiceHandle handle(store_, timing_, config.name, access);
  if (config.markedForDelete) {
    handle.reapIfDeleted();
    if (store_.readConfig(name, config) != 0) return svc_error::kServiceDoesNotExist;
  }
  if ((access & kServiceWriteRights) && store_.checkServiceWritable(name) != 0) return svc_error::kAccessDenied;
  out.emplace(std::move(handle));
  return 0;
}

uint32_t ServiceManager::createService(const ServiceConfig& config, uint32_t access,
                                       std::optional<ServiceHandle>* out) const {
  if (out) out->reset();
  if (!(access_ & kScManagerCreateService)) return svc_error::kAccessDenied;
  if (!ServiceStore::validName(config.name)) return svc_error::kInvalidName;
  if (config.binaryPathName.empty()) return svc_error::kInvalidParameter;
  if (config.foreign && config.foreignState > kServicePaused) return svc_error::kInvalidParameter;
  ServiceStore::Lock lock;
  if (uint32_t rc = store_.lock(lock)) return rc;
  ServiceConfig existing;
  uint32_t rc = store_.readConfig(config.name, existing);
  if (rc == 0 && existing.markedForDelete) {
    if (store_.isLockHeld(config.name)) return svc_error::kServiceMarkedForDelete;
    if (uint32_t rm = store_.removeService(config.name)) return rm;
    rc = svc_error::kServiceDoesNotExist;
  }
  if (rc == 0) return svc_error::kServiceExists;
  if (rc != svc_error::kServiceDoesNotExist) return rc;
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
  if (!(access_ & kScManagerEnumerateService)) return svc_error::kAccessDenied;
  for (const auto& key : store_.listKeys()) {
    ServiceEntry e;
    if (store_.readConfig(key, e.config) != 0) continue;  // removed meanwhile, or damaged (logged)
    ServiceHandle h(store_, timing_, e.config.name, kServiceQueryStatus);
    e.statusResult = h.queryStatus(e.status);
    if (e.statusResult == svc_error::kServiceDoesNotExist) continue;  // reaped by the query
    out.push_back(std::move(e));
  }
  return 0;
}

}  // namespace platform
