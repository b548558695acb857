/*
 * Applies the start-up rules of the peers INI file: stores the account number, combines two stored
 * numbers into the node id and raises the stored service version. A failed write only adds a note,
 * and the remaining steps still run.
 */
#include "swarmelapi/config/peers_settings.h"

#include "platform/ini.h"

namespace swarmelapi {

namespace {

void write(const std::string& path, const char* section, const char* key, const std::string& value,
           std::vector<std::string>& notes) {
  if (uint32_t rc = platform::writeProfileString(section, key, value, path))
    notes.push_back("peers.ini [" + std::string(section) + "] " + key + " not written (" + std::to_string(rc) +
                    ").\r\n");
}

}  // namespace

PeersStart apply_peers_settings(const std::string& path, uint32_t account, std::vector<std::string>& notes) {
  PeersStart out;
  if (account < kNidAccountLimit) write(path, "account", "nid", std::to_string(account), notes);
  uint64_t tid = platform::getProfileInt("account", "tid", 0, path);
  uint64_t pas = platform::getProfileInt("account", "pas", 0, path);
  // tid is held in 64 bits so that the shift by 32 is defined. tid 1 and pas 2 give 4294967298.
  out.node_id = (tid << 32) | pas;
  // Read as the signed integer it is stored as: a negative version is older than every release.
  auto ver = static_cast<int32_t>(platform::getProfileInt("ver", "ver", 0, path));
  if (ver < kServiceVersion) {
    write(path, "ver", "ver", std::to_string(kServiceVersion), notes);
    // Set even if the write failed; the old version then remains and the next start reports it
    // again.
    out.service_outdated = true;
  }
  return out;
}

}  // namespace swarmelapi
