// fdb_bench add FILE N: N adds to a new folder database, each a synchronous page write, the way
// the folder store adds a folder; prints "add SECONDS".
// fdb_bench load FILE: opens the file with the store's validity rule (best of 3); prints
// "load SECONDS LIVE".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "swarmelsrv/store/folder_db.h"

namespace {

// Times two uses of the folder database: filling it record by record, and opening an existing file
// with a callback that judges its records. Adding takes a slot, fills in its fields and writes its
// page before taking the next. Loading opens the file three times and keeps the shortest time with
// the count of accepted records.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int add(const std::string& path, unsigned long n) {
  swarmelsrv::FolderDb db;
  if (uint32_t rc = db.open(path, [](swarmelsrv::FolderRecord&) { return 0; }); rc != 0) {
    std::fprintf(stderr, "open failed: %u\n", rc);
    return 1;
  }
  // The clock starts after the open, so the printed total covers slots, fields and page writes
  // only.
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long i = 0; i < n; ++i) {
    swarmelsrv::FolderRecord* r = db.allocate_slot();
    if (!r) return 1;
    // Where unsigned long has 8 bytes, the index fills the first half of the id and a constant the
    // second, so each record gets distinct ids. The different fill bytes keep a record's folder id
    // and content id apart.
    std::memcpy(r->folder_id(), &i, sizeof i);
    std::memset(r->folder_id() + 8, 0x5A, 8);
    std::memcpy(r->content_id(), &i, sizeof i);
    std::memset(r->content_id() + 8, 0xA5, 8);
    r->set_owner_id(0x004D4152564F4C44ull);
    r->set_total_bytes(1ull << 30);
    r->set_bytes_to_update(0);
    r->set_status(4);
    r->set_root(u"D:\\mydepot\\" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u"\\" +
                std::u16string(std::to_string(i).begin(), std::to_string(i).end()));
    r->set_download_path(u"");
    r->set_temp_file(u"");
    r->set_tracker_text("");
    if (uint32_t rc = db.write_page(r); rc != 0) {
      std::fprintf(stderr, "write failed: %u\n", rc);
      return 1;
    }
  }
  std::printf("add %.4f\n", seconds_since(start));
  return 0;
}

int load(const std::string& path) {
  double best = 1e9;
  size_t live = 0;
  for (int run = 0; run < 3; ++run) {
    swarmelsrv::FolderDb db;
    // Reset for each open; otherwise three opens of 100 live records would print 300.
    live = 0;
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = db.open(path, [&](swarmelsrv::FolderRecord& r) {
      // A record with packed size 0 is refused with -1 and left out of the count.
      if (r.packed_size() == 0) return -1;
      ++live;
      return 0;
    });
    const double s = seconds_since(start);
    if (rc != 0) {
      std::fprintf(stderr, "open failed: %u\n", rc);
      return 1;
    }
    best = std::min(best, s);
  }
  std::printf("load %.4f %zu\n", best, live);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "add") == 0) return add(argv[2], std::strtoul(argv[3], nullptr, 10));
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return load(argv[2]);
  std::fprintf(stderr, "usage: fdb_bench add FILE N | fdb_bench load FILE\n");
  return 2;
}
