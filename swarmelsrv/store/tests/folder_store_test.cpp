#include "swarmelsrv/store/folder_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "platform/tests/test_dir.h"
#include "platform/win_error.h"
#include "swarmelsrv/store/tests/store_recorder.h"

namespace swarmelsrv {
namespace {

struct Id {
  uint8_t b[16] = {};
  explicit Id(const char* text) { std::memcpy(b, text, std::min<size_t>(std::strlen(text), 16)); }
  explicit Id(uint8_t fill) { std::memset(b, fill, 16); }
};

class FolderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.add(TrackerEntry{"t1", 1, 2, 1, 1});
    open_store();
  }
  void open_store(const std::vector<std::pair<uint64_t, uint32_t>>& priorities = {},
                  const std::vector<uint64_t>& fixed = {}) {
    store_.connect(&rec_, &rec_, &list_, &cpn_);
    store_.prepare(fixed, priorities);
    ASSERT_EQ(store_.open(path()), 0u);
  }
  void reopen() {
    store_.clear();
    open_store();
  }
  std::string path() const { return dir_.path() + "/swarmelsrv.fdb"; }
  off_t file_size() const {
    struct stat st {};
    return ::stat(path().c_str(), &st) == 0 ? st.st_size : -1;
  }
  uint32_t add(const Id& folder, const Id& content, std::u16string root, uint64_t total = 0, uint8_t priority = 1) {
    FolderStore::NewFolder f;
    f.owner_id = 0x004D4152564F4C44ull;
    f.folder_id = folder.b;
    f.content_id = content.b;
    f.total_bytes = total;
    f.time_stamp = 7;
    f.root = root;
    f.download_path = u"/tmp/dl";
    f.priority = priority;
    return store_.add_folder(f);
  }
  uint8_t status_of(const Id& folder) {
    uint32_t s = 0xFF;
    EXPECT_EQ(store_.folder_status(folder.b, &s), 0u);
    return static_cast<uint8_t>(s);
  }

  platform_test::TestDir dir_;
  swarmelsrv_test::StoreRecorder rec_;
  TrackerList list_;
  std::atomic<uint32_t> cpn_{1};
  FolderStore store_;
};

// The add's refusals, one row each: a root equal but for ASCII case, an id or content id taken,
// and a root too short to survive the next start.
TEST_F(FolderStoreTest, AddRefusesDuplicatesByAnyKeyAndShortRoots) {
  ASSERT_EQ(add(Id(1), Id(11), u"/Games/Alpha", 5), 0u);
  struct Row {
    const char* name;
    uint8_t folder, content;
    std::u16string root;
    uint32_t expected;
  } rows[] = {
      {"root in other ASCII case", 2, 12, u"/gAMES/aLPHA", platform::kErrorAlreadyExists},
      {"same FolderId", 1, 13, u"/games/beta", platform::kErrorAlreadyExists},
      {"same ContentId", 3, 11, u"/games/gamma", platform::kErrorAlreadyExists},
      {"root of 3 characters", 4, 14, u"/ab", platform::kErrorInvalidParameter},
      {"non-ASCII case differs: a new root", 5, 15, u"/Games/Alpha\u00C9", 0},
      {"same non-ASCII letter in the other case", 6, 16, u"/Games/Alpha\u00E9", 0},
  };
  for (const Row& r : rows) EXPECT_EQ(add(Id(r.folder), Id(r.content), r.root, 5), r.expected) << r.name;
  EXPECT_EQ(store_.folder_count(), 3u);
}

// A FolderId of decimal digits and zero bytes takes the table's priority; one letter in it
// keeps the caller's.
TEST_F(FolderStoreTest, PriorityTableAppliesToDecimalFolderIdsOnly) {
  store_.clear();
  open_store({{2001, 5}, {2001, 9}});
  ASSERT_EQ(add(Id("2001"), Id(21), u"/games/p1", 1, 1), 0u);
  ASSERT_EQ(add(Id("2a01"), Id(22), u"/games/p2", 1, 1), 0u);
  EXPECT_EQ(status_of(Id("2001")) , 4);
  uint32_t s = 0;
  store_.folder_status(Id("2001").b, &s);
  EXPECT_EQ(s >> 16 & 0xFF, 5u);  // the first of two equal keys stays
  store_.folder_status(Id("2a01").b, &s);
  EXPECT_EQ(s >> 16 & 0xFF, 1u);
}

// Two adds on a fresh file: the second slot of one new page, then its first slot; the file grows
// by exactly one page. Each is on disk, then told: "fa" only for a folder without bytes.
TEST_F(FolderStoreTest, TwoAddsShareOnePageAndTellAfterTheWrite) {
  ASSERT_EQ(add(Id(1), Id(11), u"/games/one", 0), 0u);
  ASSERT_EQ(add(Id(2), Id(12), u"/games/two", 9), 0u);
  EXPECT_EQ(file_size(), 4096);
  EXPECT_EQ(rec_.names(), "fa announce announce");
  uint64_t offsets[2] = {};
  store_.read_by_folder_id(Id(1).b, [&](const FolderRecord& r) { offsets[0] = r.slot_offset(); });
  store_.read_by_folder_id(Id(2).b, [&](const FolderRecord& r) { offsets[1] = r.slot_offset(); });
  EXPECT_EQ(offsets[0], 2048u);
  EXPECT_EQ(offsets[1], 0u);
  EXPECT_EQ(status_of(Id(1)), 0);
  EXPECT_EQ(status_of(Id(2)), 4);
  EXPECT_EQ(store_.last_change(), 3u);
}

// Stop then restart: a folder being compared (2) is posted again; a complete one (4) is not.
// Stop tells the trackers, then "fr", then the release request.
TEST_F(FolderStoreTest, StopAndRestartKeepTheStatusAndPostAsTheStatusSays) {
  ASSERT_EQ(add(Id(1), Id(11), u"/games/cmp", 0), 0u);
  ASSERT_EQ(store_.begin_folder_download(Id(1).b, 100, 40, 0x14), 0u);
  ASSERT_EQ(add(Id(2), Id(12), u"/games/done", 9), 0u);
  rec_.take();
  ASSERT_EQ(store_.stop_folder(Id(1).b), 0u);
  EXPECT_EQ(status_of(Id(1)), 2 | 8);
  EXPECT_EQ(rec_.names(), "remove fr release");
  ASSERT_EQ(store_.restart_folder(Id(1).b), 0u);
  EXPECT_EQ(status_of(Id(1)), 2);
  EXPECT_EQ(rec_.names(), "fa announce");
  ASSERT_EQ(store_.stop_folder(Id(2).b), 0u);
  ASSERT_EQ(store_.restart_folder(Id(2).b), 0u);
  EXPECT_EQ(status_of(Id(2)), 4);
  EXPECT_EQ(rec_.names(), "remove fr release announce");
  // Missing folders: stop says 0, restart and the others 2.
  EXPECT_EQ(store_.stop_folder(Id(9).b), 0u);
  EXPECT_EQ(store_.restart_folder(Id(9).b), platform::kErrorFileNotFound);
  EXPECT_EQ(store_.end_folder_download(Id(9).b), platform::kErrorFileNotFound);
  EXPECT_EQ(store_.set_status(Id(99).b, 1), platform::kErrorFileNotFound);
  EXPECT_EQ(rec_.names(), "");
}

// Begin with mode bit 2 empties texts 2 and 3; end empties them and does not tell the download
// thread; set_status tells nobody.
TEST_F(FolderStoreTest, BeginEndAndSetStatusChangeTheRecordAsSpecified) {
  ASSERT_EQ(add(Id(1), Id(11), u"/games/b", 0), 0u);
  rec_.take();
  ASSERT_EQ(store_.begin_folder_download(Id(1).b, 100, 40, 0x34), 0u);
  store_.read_by_content_id(Id(11).b, [](const FolderRecord& r) {
    EXPECT_EQ(r.status(), 2);
    EXPECT_EQ(r.comparing_mode(), 4);
    EXPECT_EQ(r.total_bytes(), 100u);
    EXPECT_EQ(r.bytes_to_update(), 40u);
    EXPECT_EQ(r.download_length(), 0);
  });
  auto told = rec_.take();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].what, "fa");
  EXPECT_EQ(platform::loadU64(told[0].message.bytes + 40), 100u);  // TotalBytes
  EXPECT_EQ(told[0].message.bytes[56], 2);                         // Status
  ASSERT_EQ(store_.set_status(Id(11).b, 0x13), 0u);
  EXPECT_EQ(status_of(Id(1)), 3);
  ASSERT_EQ(store_.end_folder_download(Id(1).b), 0u);
  EXPECT_EQ(status_of(Id(1)), 4);
  EXPECT_EQ(rec_.names(), "announce");
}

// Each removal key finds its folder; the last removal leaves an empty store and a zero total;
// the freed slot is reused next.
TEST_F(FolderStoreTest, RemovalsByEachKeyEmptyTheStore) {
  ASSERT_EQ(add(Id(1), Id(11), u"/games/r1", 1), 0u);
  ASSERT_EQ(add(Id(2), Id(12), u"/games/r2", 1), 0u);
  ASSERT_EQ(add(Id(3), Id(13), u"/games/r3", 1), 0u);
  EXPECT_GT(store_.packed_total(), 0u);
  rec_.take();
  EXPECT_EQ(store_.remove_by_folder_id(Id(1).b), 0u);
  EXPECT_EQ(store_.remove_by_root(u"/GAMES/R2"), 0u);
  EXPECT_EQ(store_.remove_by_content_id(Id(13).b), 0u);
  EXPECT_EQ(store_.remove_by_content_id(Id(13).b), 0u);  // gone: 0 all the same
  EXPECT_EQ(rec_.names(), "remove fr release remove fr release remove fr release");
  EXPECT_EQ(store_.folder_count(), 0u);
  EXPECT_EQ(store_.packed_total(), 0u);
  int visited = 0;
  store_.for_each_folder([&](const FolderRecord&) { ++visited; });
  EXPECT_EQ(visited, 0);
  reopen();
  EXPECT_EQ(store_.folder_count(), 0u);
  ASSERT_EQ(add(Id(1), Id(11), u"/games/r1", 1), 0u);  // the same keys are free again
}

// A failed page write: 4313, nothing indexed, and the slot is free again at once, so a later
// write of its neighbour does not carry it to disk (no phantom after a restart).
TEST_F(FolderStoreTest, FailedAddWriteLeavesNoPhantomAfterANeighboursWrite) {
  std::vector<std::string> logged;
  store_.set_db_log([&](uint32_t, const std::string& line) { logged.push_back(line); });
  ASSERT_EQ(add(Id(1), Id(11), u"/games/kept", 1), 0u);  // slot 2048; slot 0 free
  std::atomic<int> fail_next{1};
  store_.set_io_fault_for_test([&](FolderDb::IoOp op, uint64_t) {
    return op == FolderDb::IoOp::kWrite && fail_next.exchange(0) ? EIO : 0;
  });
  rec_.take();
  EXPECT_EQ(add(Id(2), Id(12), u"/games/lost", 1), platform::kErrorDatabaseFailure);
  EXPECT_EQ(rec_.names(), "");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("write database page 0"), std::string::npos);
  EXPECT_EQ(store_.folder_count(), 1u);
  const uint64_t total = store_.packed_total();
  ASSERT_EQ(store_.set_status(Id(11).b, 3), 0u);  // writes the shared page
  reopen();
  EXPECT_EQ(store_.folder_count(), 1u);
  EXPECT_EQ(store_.packed_total(), total);
  EXPECT_EQ(store_.read_by_folder_id(Id(2).b, [](const FolderRecord&) {}), platform::kErrorFileNotFound);
  EXPECT_EQ(add(Id(2), Id(12), u"/games/lost", 1), 0u);
}

// Loading: folders below status 3 go to the download thread, those up to 4 to the trackers; a
// stopped one (bit 3) to neither; a record whose root is already listed is dropped.
TEST_F(FolderStoreTest, LoadTellsAsTheStatusSays) {
  ASSERT_EQ(add(Id(1), Id(11), u"/games/new", 0), 0u);
  ASSERT_EQ(add(Id(2), Id(12), u"/games/done", 5), 0u);
  ASSERT_EQ(add(Id(3), Id(13), u"/games/stopped", 5), 0u);
  ASSERT_EQ(store_.stop_folder(Id(3).b), 0u);
  rec_.take();
  reopen();
  EXPECT_EQ(store_.folder_count(), 3u);
  const auto told = rec_.take();
  int fa = 0, announce = 0;
  for (const auto& t : told) {
    fa += t.what == "fa";
    announce += t.what == "announce";
    EXPECT_NE(t.message.bytes[8], 3) << t.what;  // nothing of the stopped folder
  }
  EXPECT_EQ(fa, 1);
  EXPECT_EQ(announce, 2);
}

TEST_F(FolderStoreTest, FixedPeerSourcesGoOutPerPeerAndConnectionIndex) {
  store_.clear();
  open_store({}, {5, 3, 5});
  cpn_ = 2;
  store_.add_fixed_peer_sources(Id(11).b);
  std::vector<uint64_t> keys;
  for (const auto& t : rec_.take()) {
    EXPECT_EQ(t.what, "sa");
    EXPECT_EQ(t.message.bytes[8], 11);
    keys.push_back(t.message.source_key());
  }
  const uint64_t one = uint64_t{1} << 48;
  EXPECT_EQ(keys, (std::vector<uint64_t>{3, 3 + one, 5, 5 + one}));
  EXPECT_TRUE(store_.is_fixed_peer(3));
  EXPECT_FALSE(store_.is_fixed_peer(4));
}

}  // namespace
}  // namespace swarmelsrv
