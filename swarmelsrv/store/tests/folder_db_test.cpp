/*
 * Exercises the slot database on real files in a directory made per test. Slots of 2048 bytes lie
 * two to a 4096-byte page: open() passes records to a callback that keeps or refuses them,
 * allocate_slot() hands out a place in memory, and write_page() or free_slot() puts the whole page
 * on disk. Images from make_slot() are written straight to the file, so a test decides what a load
 * meets. Faults come from a hook; locking and sudden death are tried with a forked child.
 */
#include "swarmelsrv/store/folder_db.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/test_dir.h"
#include "swarmelsrv/store/tests/slot_fixture.h"

namespace swarmelsrv {
namespace {

using swarmelsrv_test::make_slot;
using swarmelsrv_test::SlotSpec;

constexpr char kFreeMark[] = "DELETED";  // with its terminator: the 8 bytes of a free mark

// The store's load rule: keep a record only when it is valid.
struct Loaded {
  std::vector<uint64_t> offsets;
  // The lambda captures this, so the Loaded object must outlive the calls. A temporary, as in
  // Loaded().callback(), lasts to the end of the full expression, which covers the open().
  FolderDb::LoadCallback callback() {
    return [this](FolderRecord& r) {
      if (r.packed_size() == 0) return -1;
      offsets.push_back(r.slot_offset());
      return 0;
    };
  }
};

SlotSpec at(uint64_t offset) {
  SlotSpec s;
  s.offset = offset;
  // Id byte 0 would make the ids all zero and the record invalid. The cast may wrap for offsets
  // near the load cap, but those are page-aligned: divided by 2048 they are even, so adding 1
  // gives an odd byte, never 0.
  s.id_byte = static_cast<uint8_t>(1 + offset / 2048);
  return s;
}

// Without O_TRUNC the slots written by earlier calls stay, and a gap below the offset reads as
// zeros. ASSERT_* returns from this helper alone, so the calling test goes on after a failure
// here.
void write_at_offset(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// A missing file and an empty one both give 0; telling them apart takes access().
uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool slot_marked_free_on_disk(const std::string& file, uint64_t offset) {
  return file.size() >= offset + 16 && std::memcmp(file.data() + offset + 8, kFreeMark, 8) == 0;
}

TEST(FolderDb, MissingFileIsCreatedAndTheFirstAddWritesPageZero) {
  platform_test::TestDir dir;
  const std::string path = dir.file("swarmelsrv.fdb");
  FolderDb db;
  Loaded loaded;
  ASSERT_EQ(db.open(path, loaded.callback()), 0u);
  EXPECT_EQ(file_size(path), 0u);
  EXPECT_EQ(db.change_counter(), 1u);
  EXPECT_EQ(db.free_slot_count(), 0u);

  FolderRecord* first = db.allocate_slot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->slot_offset(), 2048u);  // the page's second slot; the first goes to the free list
  EXPECT_EQ(db.free_slot_count(), 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4096, 2048u);
  EXPECT_EQ(db.write_page(first), 0u);
  EXPECT_EQ(db.change_counter(), 2u);

  const std::string file = platform_test::readFile(path);
  ASSERT_EQ(file.size(), 4096u);
  EXPECT_TRUE(slot_marked_free_on_disk(file, 0));
  // A slot in use holds its own offset twice, as little-endian u64: 2048 is 0x0800, stored as 00
  // 08 and six zeros. The explicit length 16 is needed because the literal contains zero bytes.
  EXPECT_EQ(file.substr(2048, 16), std::string("\x00\x08\0\0\0\0\0\0\x00\x08\0\0\0\0\0\0", 16));

  // The second add takes the free first slot: the file does not grow.
  FolderRecord* second = db.allocate_slot();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->slot_offset(), 0u);
  EXPECT_EQ(db.next_slot_offset(), 4096u);
}

TEST(FolderDb, LoadTable) {
  const uint64_t cap = FolderDb::kLoadCap;
  const uint64_t last_page = cap & ~uint64_t{4095};  // the page the cap cuts
  const struct {
    const char* what;
    std::vector<std::pair<uint64_t, SlotSpec>> slots;
    uint64_t size;  // file size after the slots are written (0: as written)
    std::vector<uint64_t> live;
    uint64_t next;
  } cases[] = {
      {"6000-byte file: the cut page's slots are free",
       {{0, at(0)}, {2048, at(2048)}, {4096, at(4096)}},
       6000,
       {0, 2048},
       8192},
      {"moved slot (offset mismatch) is free", {{0, at(2048)}, {2048, at(2048)}}, 0, {2048}, 4096},
      {"owner 0 is free", {{0, [] { auto s = at(0); s.owner = 0; return s; }()}, {2048, at(2048)}}, 0, {2048}, 4096},
      {"3-character root is free", {{0, at(0)}, {2048, [] { auto s = at(2048); s.root = u"abc"; return s; }()}}, 0, {0}, 4096},
      {"free mark is free", {{0, [] { auto s = at(0); s.mark = 0; return s; }()}, {2048, at(2048)}}, 0, {2048}, 4096},
      {"only records below the cap load",
       {{0, at(0)}, {last_page - 4096, at(last_page - 4096)}, {last_page, at(last_page)}, {last_page + 4096, at(last_page + 4096)}},
       cap + 8192,
       {0, last_page - 4096},
       last_page + 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_test::TestDir dir;
    const std::string path = dir.file("swarmelsrv.fdb");
    // The slots go in whole and truncate() then sets the size. It may cut, as 6000 bytes leave
    // 1904 of the page at 4096, or extend with zeros, as in the cap row.
    for (const auto& [offset, spec] : c.slots) write_at_offset(path, offset, make_slot(spec));
    if (c.size) {
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    }

    FolderDb db;
    Loaded loaded;
    ASSERT_EQ(db.open(path, loaded.callback()), 0u);
    EXPECT_EQ(loaded.offsets, c.live);
    EXPECT_EQ(db.next_slot_offset(), c.next);
    // Slots that are not live must be free, so none is lost: 8192 / 2048 = 4 slots less 2 live
    // ones leaves 2.
    EXPECT_EQ(db.free_slot_count(), c.next / 2048 - c.live.size());
    EXPECT_EQ(db.change_counter(), 1u);

    // Free slots are reused last-in first-out, then new pages follow.
    std::vector<uint64_t> reused;
    for (size_t n = db.free_slot_count(); n > 0; --n) reused.push_back(db.allocate_slot()->slot_offset());
    // The load frees slots in rising order, so the highest one that is not live must come back
    // first. The search cannot run below 0, since the rows leave at least one slot free: with 2048
    // live and next at 4096 it stops at 0.
    uint64_t last_freed = c.next - 2048;
    while (std::find(c.live.begin(), c.live.end(), last_freed) != c.live.end()) last_freed -= 2048;
    EXPECT_EQ(reused.front(), last_freed);
    FolderRecord* fresh = db.allocate_slot();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->slot_offset(), c.next + 2048);
    ASSERT_EQ(db.write_page(fresh), 0u);
    // The 6000-byte file grows to 8192 + 4096 = 12288. In the cap row the file already reaches at
    // least to the end of the written page, so its size stays.
    EXPECT_EQ(file_size(path), std::max<uint64_t>(c.size, c.next + 4096));
  }
}

// A damaged database: the slots that said they held a folder and the cut last page are logged
// with their offsets, the file is kept byte for byte as ".bad" before anything is written, and
// the folders that survived load intact. Free slots and an intact file stay silent.
TEST(FolderDb, DamagedLoadsAreLoggedAndKeptAsBad) {
  // Three folders as three adds leave them: page 0 both live, page 1 a free slot and a live one.
  auto three = [] {
    std::string file(8192, '\0');
    for (uint64_t offset : {0, 2048, 6144}) {
      SlotSpec s = at(offset);
      s.root = u"/srv/games/d/g" + std::u16string(1, char16_t(u'0' + offset / 2048));
      file.replace(offset, 2048, make_slot(s));
    }
    SlotSpec free = at(4096);
    free.mark = 0;
    file.replace(4096, 2048, make_slot(free));
    return file;
  };
  // The fixed seed makes the noise repeatable. Rows draw from one generator in order, so a new
  // noise row changes the bytes of those after it.
  std::mt19937 random(67);
  auto noise = [&](size_t n) {
    std::string b(n, '\0');
    for (auto& c : b) c = static_cast<char>(random());
    return b;
  };
  const struct {
    const char* what;
    std::string file;
    std::vector<uint64_t> live;
    std::vector<std::string> lines;  // parts of the lines logged, in order; none: a silent load
  } cases[] = {
      {"intact", three(), {0, 2048, 6144}, {}},
      {"cut to 3000 bytes", three().substr(0, 3000), {0}, {"page 0 is partial (3000 of 4096 bytes)"}},
      {"cut to 6000 bytes", three().substr(0, 6000), {0, 2048}, {"page 4096 is partial (1904 of 4096 bytes)"}},
      {"random bytes over a record, offset and mark kept",
       [&] { auto f = three(); f.replace(2048 + 16, 2032, noise(2032)); return f; }(),
       {0, 6144},
       {"slot 2048 dropped: "}},
      {"owner 0", [&] { auto f = three(); SlotSpec s = at(6144); s.owner = 0; f.replace(6144, 2048, make_slot(s)); return f; }(),
       {0, 2048},
       {"slot 6144 dropped: OwnerId out of range"}},
      {"random bytes over page 0", [&] { auto f = three(); f.replace(0, 4096, noise(4096)); return f; }(), {6144},
       {"2 database slots neither live nor free (the first at 0)"}},
      {"1 MB of random bytes", noise(1 << 20), {}, {"512 database slots neither live nor free (the first at 0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform_test::TestDir dir;
    const std::string path = dir.file("swarmelsrv.fdb");
    write_at_offset(path, 0, c.file);
    std::vector<std::string> lines;
    FolderDb db;
    db.set_log([&](uint32_t level, const std::string& line) {
      EXPECT_EQ(level, 0u);
      lines.push_back(line);
    });
    std::vector<uint64_t> live;
    ASSERT_EQ(db.open(path, [&](FolderRecord& r) {
      if (r.packed_size() == 0) return -1;
      live.push_back(r.slot_offset());
      // The surviving folders are whole: their roots as written.
      EXPECT_EQ(r.root(), u"/srv/games/d/g" + std::u16string(1, char16_t(u'0' + r.slot_offset() / 2048)));
      return 0;
    }), 0u);
    EXPECT_EQ(live, c.live);
    if (c.lines.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      EXPECT_FALSE(db.kept_bad_copy());
      EXPECT_NE(::access((path + ".bad").c_str(), F_OK), 0);
      continue;
    }
    ASSERT_GE(lines.size(), c.lines.size() + 1);
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[c.lines.size()].find("kept as " + path + ".bad"), std::string::npos) << lines[c.lines.size()];
    EXPECT_EQ(platform_test::readFile(path + ".bad"), c.file);
    // Writing into the reused slots changes the database, never the copy; a later load of the
    // still damaged file keeps the first copy.
    FolderRecord* slot = db.allocate_slot();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(db.write_page(slot), 0u);
    db.close();
    lines.clear();
    ASSERT_EQ(db.open(path, Loaded().callback()), 0u);
    // The flag speaks of the latest open(): false here, though the .bad file of the first load
    // still exists.
    EXPECT_FALSE(db.kept_bad_copy());
    EXPECT_EQ(platform_test::readFile(path + ".bad"), c.file);
  }
}

TEST(FolderDb, AFreedSlotIsWrittenFreeAndReusedFirst) {
  platform_test::TestDir dir;
  const std::string path = dir.file("swarmelsrv.fdb");
  write_at_offset(path, 0, make_slot(at(0)) + make_slot(at(2048)) + make_slot(at(4096)) + make_slot(at(6144)));
  FolderDb db;
  std::vector<FolderRecord*> live;
  ASSERT_EQ(db.open(path, [&](FolderRecord& r) { live.push_back(&r); return 0; }), 0u);
  ASSERT_EQ(live.size(), 4u);

  // A page write carries the neighbour as it is in memory: live[0]'s change reaches the disk
  // with live[1]'s page, live[3]'s does not (its page is not written).
  live[0]->set_status(9);
  ASSERT_EQ(db.free_slot(live[1]), 0u);
  ASSERT_EQ(db.free_slot(live[2]), 0u);
  live[3]->set_status(9);
  // 1 from open() and one for each of the two frees, which write their pages; set_status() changes
  // memory alone.
  EXPECT_EQ(db.change_counter(), 3u);
  EXPECT_EQ(db.allocate_slot(), live[2]);
  EXPECT_EQ(db.allocate_slot(), live[1]);
  db.close();
  EXPECT_EQ(db.change_counter(), 0u);

  const std::string file = platform_test::readFile(path);
  // Both slots were handed out again above without a page write, so the disk still shows them
  // free.
  EXPECT_TRUE(slot_marked_free_on_disk(file, 2048));
  EXPECT_TRUE(slot_marked_free_on_disk(file, 4096));
  // Status is byte 64 of a record. Freeing live[1] wrote page 0 after live[0] changed; freeing
  // live[2] wrote page 4096 before live[3] changed, so that byte keeps its 3.
  EXPECT_EQ(file[64], 9);
  EXPECT_EQ(file[6144 + 64], 3);
}

TEST(FolderDb, WriteAndReadFailuresAreReturnedAndLogged) {
  platform_test::TestDir dir;
  const std::string path = dir.file("swarmelsrv.fdb");
  FolderDb db;
  std::vector<std::pair<uint32_t, std::string>> lines;
  db.set_log([&](uint32_t level, const std::string& line) { lines.emplace_back(level, line); });
  // The hook returns an errno, with 0 letting the operation through. It is in place before open(),
  // which still succeeds: creating the empty file writes no page.
  db.set_io_fault_for_test([](FolderDb::IoOp op, uint64_t) { return op == FolderDb::IoOp::kWrite ? ENOSPC : 0; });
  ASSERT_EQ(db.open(path, [](FolderRecord&) { return 0; }), 0u);
  FolderRecord* slot = db.allocate_slot();
  // Callers get Windows codes, not errno: ENOSPC becomes 112, disk full, and EIO below becomes
  // 1117, I/O device error.
  EXPECT_EQ(db.write_page(slot), 112u);
  EXPECT_EQ(db.change_counter(), 2u);  // the counter moves with every write, failed or not
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 0u);
  EXPECT_EQ(lines[0].second, "err(112): write database page 0.\r\n");

  db.set_io_fault_for_test({});
  // The slot can be written again after the failure. This also puts a page on disk, without which
  // the next open() would have nothing to read.
  ASSERT_EQ(db.write_page(slot), 0u);
  db.close();
  db.set_io_fault_for_test([](FolderDb::IoOp op, uint64_t) { return op == FolderDb::IoOp::kRead ? EIO : 0; });
  EXPECT_EQ(db.open(path, [](FolderRecord&) { return 0; }), 1117u);
  EXPECT_FALSE(db.is_open());
  EXPECT_EQ(lines.back().second, "err(1117): read database page 0.\r\n");
}

TEST(FolderDb, ReadOnlyOpenNeitherCreatesNorLocksNorWrites) {
  platform_test::TestDir dir;
  const std::string path = dir.file("swarmelsrv.fdb");
  FolderDb reader;
  EXPECT_EQ(reader.open(path, [](FolderRecord&) { return 0; }, FolderDb::Access::kReadOnly), 2u);
  EXPECT_EQ(file_size(path), 0u);
  EXPECT_NE(::access(path.c_str(), F_OK), 0);

  write_at_offset(path, 0, make_slot(at(0)) + make_slot(at(2048)));
  FolderDb owner;
  ASSERT_EQ(owner.open(path, [](FolderRecord&) { return 0; }), 0u);
  int seen = 0;
  // The owner still has the file open, so success here shows that a read-only open is not stopped
  // by its lock.
  ASSERT_EQ(reader.open(path, [&](FolderRecord&) { return ++seen, 0; }, FolderDb::Access::kReadOnly), 0u);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(reader.allocate_slot(), nullptr);
}

TEST(FolderDb, ASecondOpenerGetsSharingViolation) {
  platform_test::TestDir dir;
  const std::string path = dir.file("swarmelsrv.fdb");
  FolderDb db;
  ASSERT_EQ(db.open(path, [](FolderRecord&) { return 0; }), 0u);

  // A second object in this process and another process are both tried, because some locks, such
  // as POSIX fcntl record locks, do not conflict within one process.
  FolderDb same_process;
  EXPECT_EQ(same_process.open(path, [](FolderRecord&) { return 0; }), 32u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child ends with _exit(), which skips destructors, so it does not tear down its copies of
  // the parent's objects. The result travels as the exit status, which has 8 bits; 32 fits.
  if (child == 0) {
    FolderDb other;
    ::_exit(static_cast<int>(other.open(path, [](FolderRecord&) { return 0; })));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 32);

  db.close();
  EXPECT_EQ(same_process.open(path, [](FolderRecord&) { return 0; }), 0u);
}

TEST(FolderDb, AnAddSurvivesTheProcessBeingKilledRightAfter) {
  platform_test::TestDir dir;
  const std::string path = dir.file("swarmelsrv.fdb");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FolderDb db;
    if (db.open(path, [](FolderRecord&) { return 0; }) != 0) ::_exit(1);
    FolderRecord* r = db.allocate_slot();
    // A valid record needs ids that are not zero, an owner in range and a root of at least 4
    // characters. The empty texts are set too, since a text without its zero makes the record
    // invalid.
    std::memset(r->folder_id(), 0x11, 16);
    std::memset(r->content_id(), 0x22, 16);
    r->set_owner_id(0x004D4152564F4C44ull);
    r->set_total_bytes(5);
    r->set_root(u"/srv/games/d/killed");
    r->set_download_path(u"");
    r->set_temp_file(u"");
    r->set_tracker_text("");
    if (db.write_page(r) != 0) ::_exit(2);
    const char byte = 'w';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Blocks until the child has written the page. The parent closed its own write end first, so a
  // child that exits early makes read() return 0 instead of hanging the test.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // SIGKILL cannot be caught, so no close() or destructor runs in the child. What the kernel
  // already took from a write survives this; a power cut is not covered.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  FolderDb db;
  std::vector<std::u16string> roots;
  ASSERT_EQ(db.open(path, [&](FolderRecord& r) {
    if (r.packed_size() == 0) return -1;
    roots.push_back(r.root());
    return 0;
  }), 0u);
  EXPECT_EQ(roots, std::vector<std::u16string>{u"/srv/games/d/killed"});
}

}  // namespace
}  // namespace swarmelsrv
