// bench_ui_batchadd: the batch-add search's two costly steps over prepared trees.
//   tree ROOT A B          makes A folders with B sub-folders each below ROOT
//   walk ROOT DEPTH RUNS   the folder walk of ROOT as disk D: "walk BEST_SECONDS FOLDERS"
//   images ROOT N          N game folders g<i>/ below ROOT, each with a torrent image of id
//                          10000 + i (the file-store library bound from $KX_DATA_DIR)
//   match ROOT N RUNS      recognition of those N folders against a catalogue of their ids:
//                          "match BEST_SECONDS ROWS"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/download/engine/file_store_entry_points.h"
#include "kestrix/download/engine/library_binding.h"
#include "kestrix/ui/batchadd/folder_walk.h"
#include "kestrix/ui/batchadd/torrent_match.h"
#include "swarmelcore/base/fs_progress.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<kestrix::FoundFolder> Walk(const std::string& root, int depth) {
  std::atomic<bool> searching{true};
  std::vector<kestrix::FoundFolder> list;
  kestrix::CollectFolders('D', root, depth, searching, list);
  return list;
}

int usage() {
  std::fprintf(stderr, "usage: bench_ui_batchadd tree ROOT A B | walk ROOT DEPTH RUNS | images ROOT N | match ROOT N RUNS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string what = argv[1], root = argv[2];
  const long n = std::atol(argv[3]);
  if (what == "tree" && argc == 5) {
    const long b = std::atol(argv[4]);
    for (long i = 0; i < n; ++i)
      for (long j = 0; j < b; ++j) fs::create_directories(root + "/t" + std::to_string(i) + "/s" + std::to_string(j));
    return 0;
  }
  if (what == "walk" && argc == 5) {
    double best = 1e9;
    size_t count = 0;
    for (int run = 0; run < std::atoi(argv[4]); ++run) {
      const auto start = Clock::now();
      count = Walk(root, static_cast<int>(n)).size();
      best = std::min(best, Seconds(start));
    }
    std::printf("walk %.6f %zu\n", best, count);
    return 0;
  }
  if (what == "images" && argc == 4) {
    if (kcore::BindFileStoreLibrary() != 0) return 1;
    fs_progress progress{};
    progress.callback = [](fs_progress*) { return 0; };
    for (long i = 0; i < n; ++i) {
      const std::string folder = root + "/g" + std::to_string(i);
      fs::create_directories(folder);
      std::ofstream(folder + "/game.bin", std::ios::binary) << std::string(70000, static_cast<char>('a' + i % 26));
      uint8_t contentId[16];
      if (kcore::FsCreateTorrent(folder.c_str(), 10000 + i, 1700000000, contentId, &progress) != 0) return 1;
    }
    return 0;
  }
  if (what == "match" && argc == 5) {
    kestrix::CatalogSync catalogue;
    {
      std::lock_guard<std::recursive_mutex> lock(catalogue.catalogueLock());
      for (long i = 0; i < n; ++i) catalogue.catalogue()[10000 + i].gid = static_cast<uint32_t>(10000 + i);
    }
    const auto folders = Walk(root, 2);
    std::atomic<bool> searching{true};
    double best = 1e9;
    size_t rows = 0;
    for (int run = 0; run < std::atoi(argv[4]); ++run) {
      const auto start = Clock::now();
      rows = kestrix::MatchTorrents(folders, searching, catalogue, kcore::BindFileStoreLibrary).size();
      best = std::min(best, Seconds(start));
    }
    std::printf("match %.6f %zu\n", best, rows);
    return 0;
  }
  return usage();
}
