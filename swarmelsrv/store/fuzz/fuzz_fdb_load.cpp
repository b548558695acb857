// libFuzzer target: any bytes as a folder database file (in memory, through a memfd): the load
// with the store's validity rule, then a few adds and frees with their page writes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "swarmelsrv/store/folder_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("fdb", 0);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  swarmelsrv::FolderDb db;
  db.set_log([](uint32_t, const std::string&) {});  // damage lines are the unit tests' business
  std::vector<swarmelsrv::FolderRecord*> live;
  const uint32_t rc = db.open(path, [&](swarmelsrv::FolderRecord& r) {
    if (r.packed_size() == 0) return -1;
    r.root();
    r.download_path();
    r.temp_file();
    r.tracker_text();
    live.push_back(&r);
    return 0;
  });
  if (rc != 0) return 0;
  for (int i = 0; i < 3; ++i) {
    swarmelsrv::FolderRecord* slot = db.allocate_slot();
    if (!slot || db.write_page(slot) != 0) __builtin_trap();
  }
  if (!live.empty() && db.free_slot(live.front()) != 0) __builtin_trap();
  db.close();
  return 0;
}
