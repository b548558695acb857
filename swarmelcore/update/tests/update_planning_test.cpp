// Planning an update over version pairs: after plan and transfer the folder equals the new
// version, the transfer fetched exactly what the plan left missing, reuse shows in the
// statistics and as hard links; verification, space, cancel, forged images and injected I/O
// faults.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "enginecommon/log_writer.h"
#include "enginecommon/md5.h"
#include "platform/free_space.h"
#include "platform/text.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/update/update_exports.h"
#include "swarmelcore/update/update_io.h"
#include "swarmelcore/update/update_orders.h"
#include "swarmelcore/update/update_run.h"
#include "testing/filestore/version_pair.h"
#include "testing/peer_loop/peer_loop.h"

namespace {

namespace fs = std::filesystem;
using vpair::Change;

struct PlanResult {
  uint32_t rc = 0;
  fs_progress progress{};
  swarmel::UpdateStats stats;
  uint64_t download() const { return progress.bytes_total - progress.bytes_complete; }
};

int cancel_in_phase1(fs_progress* p) { return p->status == 1 && p->items_done > 0 ? 1 : 0; }

// Statuses in the order the callback saw them, repeats folded.
std::vector<int> g_phases;
int record_phase(fs_progress* p) {
  if (g_phases.empty() || g_phases.back() != p->status) g_phases.push_back(p->status);
  return 0;
}
int no_cancel(fs_progress*) { return 0; }

PlanResult plan(const std::string& dir, uint32_t mode, int (*callback)(fs_progress*) = no_cancel) {
  PlanResult r;
  r.progress.callback = callback;
  r.rc = swarmel::create_update_information(dir.c_str(), "", mode, &r.progress, &r.stats);
  return r;
}

// Raw sector records: an MD5 sector of `data`, or a pattern sector of `pattern` repeated to len.
std::vector<uint8_t> md5_sector(const std::string& data) {
  std::vector<uint8_t> r(40, 0);
  md5_digest(reinterpret_cast<const uint8_t*>(data.data()), data.size(), r.data());
  swarmel::store_u32(r.data() + 36, static_cast<uint32_t>(data.size()));
  return r;
}
std::vector<uint8_t> pattern_sector(const std::string& pattern, uint32_t len) {
  std::vector<uint8_t> r(40, 0);
  std::memcpy(r.data(), pattern.data(), pattern.size());
  swarmel::store_u32(r.data() + 36, len);
  r[39] = static_cast<uint8_t>(pattern.size());
  return r;
}

TEST(UpdateOrders, SectorsMatchInPlaceAndSortAsTheSearchesExpect) {
  const std::string zeros(32768, '\0');
  std::string abc;
  while (abc.size() < 100) abc += "abc";
  abc.resize(100);  // the last period cut short
  struct Case {
    const char* what;
    std::vector<uint8_t> old_sector, new_sector;
    bool match;
  };
  for (const Case& c : {
           Case{"pattern against the MD5 of its bytes", pattern_sector(std::string(1, '\0'), 32768), md5_sector(zeros), true},
           Case{"MD5 against a pattern of its bytes", md5_sector(abc), pattern_sector("abc", 100), true},
           Case{"pattern against other bytes", pattern_sector("a", 32768), md5_sector(zeros), false},
           Case{"patterns of other periods", pattern_sector("aa", 100), pattern_sector("a", 100), false},
           Case{"equal patterns", pattern_sector("xy", 100), pattern_sector("xy", 100), true},
           Case{"other lengths", md5_sector(zeros), md5_sector(zeros.substr(1)), false},
           Case{"empty sectors, whatever their records hold", md5_sector(""), pattern_sector("e", 0), true},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(swarmel::sector_matches(c.old_sector.data(), c.new_sector.data()), c.match);
  }
  // Ascending: by length, a pattern before an MD5 sector, patterns by period then bytes, MD5
  // sectors by their first eight signature bytes read as an unsigned little-endian number.
  std::vector<uint8_t> low = md5_sector(zeros), high = md5_sector(zeros);
  low[0] = 0xFF, low[7] = 0x00;
  high[0] = 0x00, high[7] = 0x80;
  const std::vector<std::vector<uint8_t>> sorted = {
      md5_sector(std::string(100, 'q')), pattern_sector("a", 32768), pattern_sector("b", 32768),
      pattern_sector("aa", 32768), low, high};
  for (size_t i = 0; i + 1 < sorted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(swarmel::compare_sectors(sorted[i].data(), sorted[i + 1].data()), 0);
    EXPECT_GT(swarmel::compare_sectors(sorted[i + 1].data(), sorted[i].data()), 0);
  }
  EXPECT_EQ(swarmel::compare_sectors(low.data(), low.data()), 0);
}

class UpdatePlanning : public ::testing::Test {
 protected:
  void SetUp() override { set_free(uint64_t{1} << 50); }
  void TearDown() override {
    platform::setFreeBytesHookForTest({});
    swarmel::set_update_io_fault_for_test({});
  }
  static void set_free(uint64_t bytes) {
    platform::setFreeBytesHookForTest([bytes](const std::string&, uint64_t& out) {
      out = bytes;
      return 0u;
    });
  }
  // Transfers what the plan left missing from a seed of v2, then deletes what v2 does not list.
  static peer_loop_stats transfer(const std::string& leech, const testimg::ImageSpec& v2, const std::string& name,
                                  const std::vector<vpair::Hint>& hints = {}) {
    const std::string seed = testimg::fresh_dir(name + "_seed");
    vpair::make_seed(seed, v2, hints);
    peer_loop_stats stats;
    EXPECT_EQ(run_peer_loop(seed, leech, {}, &stats), 0u);
    EXPECT_TRUE(stats.complete);
    fs_progress p{};
    p.callback = no_cancel;
    EXPECT_EQ(fs_DeleteObsoleteFiles(leech.c_str(), &p), 0u);
    return stats;
  }
};

TEST_F(UpdatePlanning, VersionPairsEndEqualToTheNewVersion) {
  struct Case {
    Change change;
    const char* name;
  };
  for (const Case c : {Case{Change::kUnchanged, "unchanged"}, Case{Change::kRenameFifth, "rename"},
                       Case{Change::kRenameTwice, "twice"}, Case{Change::kResize, "resize"},
                       Case{Change::kMoveFolder, "move"}, Case{Change::kPatchFile, "patch"},
                       Case{Change::kPatchNameElsewhere, "patch_elsewhere"},
                       Case{Change::kFromOtherFiles, "others"}, Case{Change::kHinted, "hinted"}}) {
    SCOPED_TRACE(c.name);
    const vpair::Pair p = vpair::make_pair(c.change, 7);
    const std::string dir = testimg::fresh_dir(c.name);
    vpair::install_for_update(dir, p);
    const uint64_t level1 = vpair::inode_of(dir, "data/level1.pak");
    const uint64_t level2 = vpair::inode_of(dir, "data/level2.pak");
    const uint64_t m1 = vpair::inode_of(dir, "data/maps/m1.dat");

    const PlanResult r = plan(dir, 9 | (23 << 8));
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.progress.status, 1);  // compare done: verification bits cleared
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".fpt.bak")));
    EXPECT_EQ(r.stats.name_change, p.renamed);
    EXPECT_EQ(r.stats.patch, p.patch);
    EXPECT_EQ(r.stats.other_files, p.other);
    EXPECT_EQ(r.stats.moved, p.moved);

    switch (c.change) {
      case Change::kUnchanged:
        EXPECT_EQ(r.download(), 0u);
        break;
      case Change::kRenameFifth:  // one new file per old one: hard links, the old names gone
        EXPECT_EQ(vpair::inode_of(dir, "data/renamed_level1.pak"), level1);
        EXPECT_EQ(vpair::inode_of(dir, "data/level1.pak"), 0u);
        EXPECT_EQ(r.download(), 0u);
        break;
      case Change::kRenameTwice:  // two new files need it: copies
        EXPECT_NE(vpair::inode_of(dir, "data/level2a.pak"), level2);
        EXPECT_NE(vpair::inode_of(dir, "data/level2b.pak"), level2);
        EXPECT_EQ(r.download(), 0u);
        break;
      case Change::kResize:  // grown: the new tail; shrunk: the shorter last sector; the middle sector
        EXPECT_EQ(r.download(), (350000u - 9 * 32768) + (100000u - 3 * 32768) + 32768u);
        break;
      case Change::kMoveFolder:
        EXPECT_EQ(vpair::inode_of(dir, "maps/m1.dat"), m1);
        EXPECT_EQ(r.download(), 0u);
        break;
      case Change::kHinted:  // only the first sector is new
        EXPECT_EQ(r.download(), 32768u);
        break;
      case Change::kPatchFile:
      case Change::kPatchNameElsewhere:
        EXPECT_EQ(r.download(), 9000u);
        break;
      case Change::kFromOtherFiles:
        EXPECT_EQ(r.download(), 10000u);
        break;
    }
    const peer_loop_stats got = transfer(dir, p.v2, c.name, p.hints);
    EXPECT_EQ(got.bytes, r.download());
    EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
  }
}

TEST_F(UpdatePlanning, ASparePathHoldsTheWorkFileAndIsGoneAfterwards) {
  const vpair::Pair p = vpair::make_pair(Change::kFromOtherFiles, 29);
  const std::string dir = testimg::fresh_dir("spare"), spare = testimg::fresh_dir("spare_disk") + "/id.tmp";
  vpair::install_for_update(dir, p);
  uint64_t work_writes = 0;
  bool spare_open = false;  // the work file is the spare path, its name already removed
  swarmel::set_update_io_fault_for_test([&](swarmel::UpdateIoKind kind, uint64_t, uint64_t*) {
    if (kind != swarmel::UpdateIoKind::kWorkWrite) return 0;
    ++work_writes;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec).string() == spare + " (deleted)") spare_open = true;
    }
    return 0;
  });
  PlanResult r;
  r.progress.callback = no_cancel;
  r.rc = swarmel::create_update_information(dir.c_str(), spare.c_str(), 9, &r.progress, &r.stats);
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(work_writes, 2u);
  EXPECT_TRUE(spare_open);
  EXPECT_FALSE(fs::exists(spare));
  EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".tmp")));
  EXPECT_EQ(r.download(), 10000u);
}

TEST_F(UpdatePlanning, ModeBitsDecideTheStepsAndTheFinalStatus) {
  struct Case {
    uint32_t mode;
    bool previous;   // ".fpt.bak" present
    int status;      // final status: what is left of the mode
    uint64_t download;
  };
  const vpair::Pair p = vpair::make_pair(Change::kUnchanged, 37);
  // level1.pak changed on disk behind the previous image's back: only a pass that reads the
  // files notices it.
  const uint64_t changed = 32768;
  for (const Case c : {
           Case{0xABCD0079, true, 0x71, 0},        // compare: verification bits cleared, 4-6 kept, 16-31 ignored
           Case{0x0079, false, 8, 0},              // no previous image, quick bit set: quick verification
           Case{0x0075, false, 4, changed},        // no previous image, no quick bit: full verification
           Case{0x007B, true, 0x73, 0},            // scan asked with no worker: left out, bits cleared
           Case{0x0014, true, 4, changed},         // no compare bit: full verification despite the previous image
       }) {
    SCOPED_TRACE(c.mode);
    const std::string dir = testimg::fresh_dir("mode" + std::to_string(c.mode));
    vpair::install_for_update(dir, p);
    if (!c.previous) fs::remove(testimg::tag_file(dir, ".fpt.bak"));
    const std::string path = dir + "/data/level1.pak";
    const auto mtime = fs::last_write_time(path);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(70000);
      f.write("changed", 7);
    }
    fs::last_write_time(path, mtime);
    const PlanResult r = plan(dir, c.mode);
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.progress.status, c.status);
    EXPECT_EQ(r.download(), c.download);
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".fpt.bak")));
  }
}

TEST_F(UpdatePlanning, ASpareDiskWithRoomLeavesOnlyTheMarginToTheFolderDisk) {
  const vpair::Pair p = vpair::make_pair(Change::kHinted, 41);  // hinted sectors: a need before the compare
  const std::string spare_dir = testimg::fresh_dir("margin_spare");
  // The folder's disk holds exactly the first margin; the spare disk plenty.
  platform::setFreeBytesHookForTest([&](const std::string& path, uint64_t& out) {
    out = path == spare_dir ? uint64_t{1} << 50 : 4294967296ull;
    return 0u;
  });
  struct Case {
    std::string spare;
    int status;  // 112: the first check refused; 1: the compare pass did
  };
  for (const Case& c : {Case{spare_dir + "/id.tmp", 1}, Case{"", 112}, Case{"relative/id.tmp", 112}}) {
    SCOPED_TRACE(c.spare);
    const std::string dir = testimg::fresh_dir("margin");
    vpair::install_for_update(dir, p);
    PlanResult r;
    r.progress.callback = no_cancel;
    r.rc = swarmel::create_update_information(dir.c_str(), c.spare.c_str(), 9, &r.progress, &r.stats);
    EXPECT_EQ(r.rc, 112u);
    EXPECT_EQ(r.progress.status, c.status);
    EXPECT_TRUE(fs::exists(testimg::tag_file(dir, ".fpt.bak")));
    EXPECT_FALSE(fs::exists(spare_dir + "/id.tmp"));
  }
}

TEST_F(UpdatePlanning, AFileNewOnlyInItsTimeStaysInPlaceAndNeedsNoSecondSpaceCheck) {
  vpair::Pair p = vpair::make_pair(Change::kUnchanged, 53);
  for (auto& f : p.v2.files)
    if (f.name == u"level1.pak") f.mtime += 3600;
  const std::string dir = testimg::fresh_dir("timeonly");
  vpair::install_for_update(dir, p);
  const uint64_t inode = vpair::inode_of(dir, "data/level1.pak");
  // Room for the first check only: the compare pass ends complete before its own check.
  set_free(4294967296ull + (1u << 20));
  const PlanResult r = plan(dir, 9);
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.download(), 0u);
  EXPECT_EQ(vpair::inode_of(dir, "data/level1.pak"), inode);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/data/level1.pak").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000 + 3600);
}

TEST_F(UpdatePlanning, NamesOnDiskAreMatchedWithLettersFolded) {
  const vpair::Pair p = vpair::make_pair(Change::kRenameFifth, 31);
  const std::string dir = testimg::fresh_dir("folded");
  vpair::install_for_update(dir, p);
  fs::rename(dir + "/data", dir + "/DATA");
  fs::rename(dir + "/docs/readme.txt", dir + "/docs/ReadMe.TXT");
  const uint64_t level1 = vpair::inode_of(dir, "DATA/level1.pak");
  const PlanResult r = plan(dir, 9);
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.download(), 0u);
  EXPECT_FALSE(fs::exists(dir + "/data"));  // no second spelling of the folder
  EXPECT_EQ(vpair::inode_of(dir, "DATA/renamed_level1.pak"), level1);
  EXPECT_TRUE(fs::exists(dir + "/docs/ReadMe.TXT"));
  EXPECT_FALSE(fs::exists(dir + "/docs/readme.txt"));
}

TEST_F(UpdatePlanning, FreshInstallVerifiesAnEmptyFolderAndFetchesEverything) {
  const vpair::Pair p = vpair::make_pair(Change::kUnchanged, 3);
  const std::string dir = testimg::fresh_dir("fresh");
  std::vector<uint8_t> tor = testimg::make_container(testimg::build_image(p.v2));
  testimg::write_file(testimg::tag_file(dir, ".tor"), tor.data(), tor.size());
  g_phases.clear();
  const PlanResult r = plan(dir, 9, record_phase);
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.progress.status, 8);  // no previous image: quick verification
  EXPECT_EQ(g_phases, (std::vector<int>{1, 2, 8}));  // verification, apply, the final mode
  EXPECT_EQ(r.progress.items_done, r.progress.items_total);
  EXPECT_EQ(r.progress.bytes_done, r.progress.bytes_total);
  const peer_loop_stats got = transfer(dir, p.v2, "fresh");
  EXPECT_EQ(got.bytes, r.download());
  EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
}

TEST_F(UpdatePlanning, QuickVerificationTrustsMatchingFilesFullVerificationReads) {
  for (uint32_t mode : {9u, 4u}) {
    SCOPED_TRACE(mode);
    const vpair::Pair p = vpair::make_pair(Change::kUnchanged, 5);
    const std::string dir = testimg::fresh_dir("verify" + std::to_string(mode));
    vpair::install_for_update(dir, p);
    fs::remove(testimg::tag_file(dir, ".fpt.bak"));
    // Same size, same time, other bytes in the middle.
    const std::string path = dir + "/data/level1.pak";
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(70000);
      f.write("changed", 7);
    }
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    const PlanResult r = plan(dir, mode);
    ASSERT_EQ(r.rc, 0u);
    EXPECT_EQ(r.progress.status, static_cast<int>(mode == 9 ? 8 : 4));
    EXPECT_EQ(r.download(), mode == 9 ? 0u : 32768u);
    if (mode == 4) {
      transfer(dir, p.v2, "verify4");
      EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
    }
  }
}

TEST_F(UpdatePlanning, LinksInTheFolderAreNeverWrittenThrough) {
  const vpair::Pair p = vpair::make_pair(Change::kUnchanged, 11);
  const std::string dir = testimg::fresh_dir("links");
  const std::string outside = testimg::fresh_dir("links_outside");
  vpair::install_for_update(dir, p);
  // A hard link to a file outside, a symbolic link to another, a linked folder.
  const std::string victim = outside + "/victim", other = outside + "/other";
  testimg::write_file(victim, "victim", 6);
  testimg::write_file(other, "other", 5);
  fs::remove(dir + "/bin/game.exe");
  fs::create_hard_link(victim, dir + "/bin/game.exe");
  fs::remove(dir + "/docs/readme.txt");
  fs::create_symlink(other, dir + "/docs/readme.txt");
  fs::create_directories(outside + "/sound");
  fs::remove_all(dir + "/sound");
  fs::create_directory_symlink(outside + "/sound", dir + "/sound");

  const PlanResult r = plan(dir, 4);
  ASSERT_EQ(r.rc, 0u);
  transfer(dir, p.v2, "links");
  EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
  EXPECT_EQ(testimg::read_file(victim), std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
  EXPECT_EQ(testimg::read_file(other).size(), 5u);
  EXPECT_TRUE(fs::is_empty(outside + "/sound"));
}

TEST_F(UpdatePlanning, RefusalsLeaveThePreviousImageOrDropTheContainer) {
  const vpair::Pair p = vpair::make_pair(Change::kResize, 13);
  {  // too little space: 112 in status and result, the previous image kept for a retry
    const std::string dir = testimg::fresh_dir("space");
    vpair::install_for_update(dir, p);
    set_free(uint64_t{1} << 30);
    const PlanResult r = plan(dir, 9);
    EXPECT_EQ(r.rc, 112u);
    EXPECT_EQ(r.progress.status, 112);
    EXPECT_TRUE(fs::exists(testimg::tag_file(dir, ".fpt.bak")));
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".fpt")));
    set_free(uint64_t{1} << 50);
  }
  {  // no previous image: the whole new size must fit beside the larger margin; status past step 5
    const std::string dir = testimg::fresh_dir("space_fresh");
    vpair::install_for_update(dir, p);
    fs::remove(testimg::tag_file(dir, ".fpt.bak"));
    set_free(4294967296ull + (1u << 20));
    const PlanResult r = plan(dir, 9);
    EXPECT_EQ(r.rc, 112u);
    EXPECT_EQ(r.progress.status, 0);
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".tmp")));
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".fpt")));
    set_free(uint64_t{1} << 50);
  }
  {  // cancel during verification: no image written
    const std::string dir = testimg::fresh_dir("cancel");
    vpair::install_for_update(dir, p);
    const PlanResult r = plan(dir, 4, cancel_in_phase1);
    EXPECT_EQ(r.rc, 1223u);
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".fpt")));
  }
  {  // a container whose ContentId does not name its bytes: refused and deleted
    const std::string dir = testimg::fresh_dir("forged");
    vpair::install_for_update(dir, p);
    std::vector<uint8_t> image = testimg::build_image(p.v2);
    image[80] ^= 1;  // a sector signature: outside the table checksum, inside the digest
    std::vector<uint8_t> tor = testimg::make_container(image);
    testimg::write_file(testimg::tag_file(dir, ".tor"), tor.data(), tor.size());
    const PlanResult r = plan(dir, 9);
    EXPECT_EQ(r.rc, 13u);
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".tor")));
    EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".fpt.bak")));
  }
}

TEST_F(UpdatePlanning, FailedStagingReadsAndWritesLeaveSectorsMissing) {
  const vpair::Pair p = vpair::make_pair(Change::kFromOtherFiles, 17);
  const std::string dir = testimg::fresh_dir("faults");
  vpair::install_for_update(dir, p);
  int work_reads = 0, target_writes = 0;
  // combo.pak's sector 0 comes back short from the work file, its sector 1 meets a full disk.
  swarmel::set_update_io_fault_for_test([&](swarmel::UpdateIoKind kind, uint64_t offset, uint64_t* len) {
    if (kind == swarmel::UpdateIoKind::kWorkRead && work_reads++ == 0) *len = 100;
    if (kind == swarmel::UpdateIoKind::kTargetWrite && offset == 32768 && target_writes++ == 0) return ENOSPC;
    return 0;
  });
  const PlanResult r = plan(dir, 9);
  swarmel::set_update_io_fault_for_test({});
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(work_reads, 2);
  EXPECT_EQ(target_writes, 1);
  EXPECT_EQ(r.download(), 2 * 32768u + 10000u);  // both staged sectors are fetched after all
  uint8_t id[16];
  uint64_t totals[2];
  ASSERT_EQ(fs_import_folder(dir.c_str(), id, totals), 0u);
  EXPECT_LT(totals[1], totals[0]);
  const peer_loop_stats got = transfer(dir, p.v2, "faults");
  EXPECT_EQ(got.bytes, r.download());
  EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
}

TEST_F(UpdatePlanning, AFileThatCannotBeMovedToItsNameIsFetchedInFull) {
  const vpair::Pair p = vpair::make_pair(Change::kRenameFifth, 43);
  const std::string dir = testimg::fresh_dir("nomove");
  vpair::install_for_update(dir, p);
  int moves = 0;
  swarmel::set_update_io_fault_for_test([&](swarmel::UpdateIoKind kind, uint64_t, uint64_t*) {
    if (kind != swarmel::UpdateIoKind::kMove) return 0;
    ++moves;
    return EACCES;
  });
  const PlanResult r = plan(dir, 9);
  swarmel::set_update_io_fault_for_test({});
  ASSERT_EQ(r.rc, 0u);
  EXPECT_GT(moves, 0);
  EXPECT_EQ(r.stats.name_change, 0u);
  EXPECT_EQ(r.download(), p.renamed);
  const peer_loop_stats got = transfer(dir, p.v2, "nomove");
  EXPECT_EQ(got.bytes, p.renamed);
  EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
}

TEST_F(UpdatePlanning, AFailedLinkTakesNothingFromAnOldFileThatAnotherLinkRemoves) {
  // e.pak keeps its first sector in place and takes its new content from l.pak; f.pak takes the
  // old e.pak whole, which then leaves its name.
  std::mt19937_64 rng(47);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  // e.pak the smaller: the last record, so the first link made.
  const std::string shared = bytes(32768), x = shared + bytes(60000), y = shared + bytes(50000);
  vpair::Pair p;
  p.v1.files = {{u"data", u"e.pak", x}, {u"data", u"l.pak", y}};
  p.v2.files = {{u"data", u"e.pak", y}, {u"data", u"f.pak", x}};
  const std::string dir = testimg::fresh_dir("nolink");
  vpair::install_for_update(dir, p);
  bool failed = false;
  swarmel::set_update_io_fault_for_test([&](swarmel::UpdateIoKind kind, uint64_t, uint64_t*) {
    if (kind != swarmel::UpdateIoKind::kLink || failed) return 0;
    failed = true;
    return EMLINK;
  });
  const PlanResult r = plan(dir, 9);
  swarmel::set_update_io_fault_for_test({});
  ASSERT_EQ(r.rc, 0u);
  ASSERT_TRUE(failed);
  EXPECT_EQ(r.download(), 0u);
  const peer_loop_stats got = transfer(dir, p.v2, "nolink");
  EXPECT_EQ(got.bytes, 0u);
  EXPECT_EQ(vpair::diff_folder(dir, p.v2), "");
}

std::string read_log(const std::string& path) {
  const std::vector<uint8_t> bytes = testimg::read_file(path);
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return platform::utf16ToUtf8(text);
}

TEST_F(UpdatePlanning, StatisticsAndNeedLinesInTheLibraryLog) {
  const vpair::Pair p = vpair::make_pair(Change::kRenameFifth, 19);
  const std::string dir = testimg::fresh_dir("log"), log_path = testimg::fresh_dir("log_file") + "/x.log";
  ASSERT_TRUE(library_log().open(log_path));
  vpair::install_for_update(dir, p);
  // Room for the first check (need + 4 GiB), not for the compare pass's (need + 4.55 GiB).
  set_free(4294967296ull + (10u << 20));
  EXPECT_EQ(plan(dir, 9).rc, 112u);
  EXPECT_TRUE(fs::exists(testimg::tag_file(dir, ".fpt.bak")));
  set_free(uint64_t{1} << 50);
  const PlanResult r = plan(dir, 9);
  ASSERT_EQ(r.rc, 0u);
  library_log().close();

  const std::string log = read_log(log_path);
  const std::string need = dir + "\r\nerr(112): 需要磁盘剩余=" + std::to_string(r.stats.need) + "\r\n--------\r\n";
  EXPECT_NE(log.find(need), std::string::npos) << log;
  const uint64_t total = r.progress.bytes_total;
  const std::string stats = dir + "\r\n正位=" + std::to_string(total - p.renamed) +
                            "\r\n偏移=0\r\n外部=0\r\n补丁=0\r\n更名=" + std::to_string(p.renamed) + "\r\n";
  EXPECT_NE(log.find(stats), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n完成=" + std::to_string(total) + "\r\n下载=0\r\n--------\r\n"), std::string::npos) << log;
}

}  // namespace
