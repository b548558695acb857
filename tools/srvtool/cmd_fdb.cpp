// srvtool fdb dump FILE: the live records of a folder database file, read without locking or
// changing it (a running service may hold it).
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelsrv/store/folder_db.h"
#include "tools/cli/command_registry.h"

namespace {

std::string hex(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

int fdbCommand(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "dump") {
    std::fprintf(stderr, "usage: srvtool fdb dump FILE\n");
    return 2;
  }
  swarmelsrv::FolderDb db;
  size_t live = 0;
  const uint32_t rc = db.open(
      args[1],
      [&](swarmelsrv::FolderRecord& r) {
        if (r.packed_size() == 0) return -1;  // the store's rule: such a slot is reused
        ++live;
        std::printf("slot %" PRIu64 " folder %s content %s status %u last %u priority %u mode %u owner 0x%016" PRIx64
                    " root %s\n",
                    r.slot_offset(), hex(r.folder_id(), 16).c_str(), hex(r.content_id(), 16).c_str(), r.status(),
                    r.last_status(), r.priority(), r.comparing_mode(), r.owner_id(),
                    platform::utf16ToUtf8(r.root()).c_str());
        return 0;
      },
      swarmelsrv::FolderDb::Access::kReadOnly);
  if (rc != 0) {
    std::fprintf(stderr, "srvtool: cannot read %s: error %u\n", args[1].c_str(), rc);
    return 1;
  }
  std::printf("live %zu free %zu next %" PRIu64 "\n", live, db.free_slot_count(), db.next_slot_offset());
  return 0;
}

KX_CLI_COMMAND("fdb", "fdb dump FILE", fdbCommand);

}  // namespace
