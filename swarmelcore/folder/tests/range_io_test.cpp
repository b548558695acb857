// Open folders and range I/O: a seed folder built by the image fixture, a leech made from the
// seed's container, and the IFolder slots and writer between them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "enginecommon/log_writer.h"
#include "platform/completion_port.h"
#include "swarmelcore/base/library_pools.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelcore/image/folder_files.h"
#include "swarmelcore/library_start.h"
#include "testing/filestore/image_builder.h"
#include "testing/peer_loop/peer_loop.h"

namespace {

namespace fs = std::filesystem;

using testimg::log_text;
using testimg::random_bytes;
using testimg::read_text;

// A received range as a seed would send it: prepared by the leech and filled with the seed
// files' bytes (`data` holds the files' bytes in image order), packed when the range says so.
folder_range received(IFolder* leech, const std::string& data, uint32_t first, uint32_t last,
                      const std::vector<uint64_t>& sector_offsets) {
  folder_range r{};
  r.first_sector = first;
  r.last_sector = last;
  EXPECT_EQ(leech->prepare_range(&r), 0u);
  const std::string part = data.substr(sector_offsets[first], r.byte_length);
  if ((r.flags & 1) == 0) {
    std::memcpy(r.buffer, part.data(), part.size());
    return r;
  }
  uLongf packed = compressBound(part.size());
  std::vector<uint8_t> out(8 + packed);
  compress2(out.data() + 8, &packed, reinterpret_cast<const Bytef*>(part.data()), part.size(), 6);
  const uint32_t raw = static_cast<uint32_t>(part.size()), p32 = static_cast<uint32_t>(packed);
  std::memcpy(out.data(), &raw, 4);
  std::memcpy(out.data() + 4, &p32, 4);
  fs_release_folder_range(&r);
  r.byte_length = 8 + packed;
  r.buffer = library_block_pool().alloc(r.byte_length, &r.size_class);
  std::memcpy(r.buffer, out.data(), r.byte_length);
  return r;
}

// Seed: a 9-sector file, a 3-sector file in a folder, three small files (one range across
// files) and a 10-byte file that never travels. Leech: made from the seed's container.
struct Folders {
  std::string seed, leech, log;
  std::vector<uint8_t> id;
  testimg::ImageSpec spec;

  explicit Folders(const std::string& name) {
    seed = testimg::fresh_dir(name + "_seed");
    leech = testimg::fresh_dir(name + "_leech") + "/copy";
    log = testimg::fresh_dir(name + "_log") + "/range.log";
    library_log().open(log);
    spec.files = {
        {u"", u"big.bin", random_bytes(9 * 32768 - 100, 1), 1600000000, 0x20},
        {u"d", u"mid.bin", random_bytes(70000, 2), 1600000001, 0x20},
        {u"d\\e", u"s1", random_bytes(5000, 3)},
        {u"d\\e", u"s2", random_bytes(4000, 4)},
        {u"d\\e", u"s3", random_bytes(3000, 5)},
        {u"", u"tiny.txt", "0123456789"},
    };
    id = testimg::write_folder(seed, spec);
    EXPECT_EQ(prepare_leech(seed, leech), 0u);
  }
  ~Folders() { library_log().close(); }

  // The data files' bytes in image order and where each sector starts in them.
  std::string data() const {
    return spec.files[0].data + spec.files[1].data + spec.files[2].data + spec.files[3].data + spec.files[4].data;
  }
  std::vector<uint64_t> offsets() const {
    std::vector<uint64_t> o;
    for (uint64_t k = 0; k < 9; ++k) o.push_back(k * 32768);
    for (uint64_t k = 0; k < 3; ++k) o.push_back(9 * 32768 - 100 + k * 32768);
    o.push_back(9 * 32768 - 100 + 70000);
    o.push_back(o.back() + 5000);
    o.push_back(o.back() + 4000);
    return o;
  }
  folder_range range(IFolder* leech, uint32_t first, uint32_t last) {
    return received(leech, data(), first, last, offsets());
  }
  // The same range with its result to be posted to `port` under `key`.
  folder_range range(IFolder* leech, uint32_t first, uint32_t last, platform::CompletionPort& port, uintptr_t key = 0) {
    folder_range r = range(leech, first, last);
    r.completion_port = &port;
    r.completion_key = key;
    return r;
  }

  IFolder* open(const std::string& dir, int write_behind, int writable) {
    IFolder* f = nullptr;
    EXPECT_EQ(fs_open_folder(id.data(), dir.c_str(), nullptr, write_behind, writable, &f), 0u);
    return f;
  }
  // Sets flag bits on sectors [first, last] of the leech's image before it is opened.
  void set_leech_flags(uint32_t first, uint32_t last, uint8_t bits) {
    auto image = testimg::read_file(testimg::tag_file(leech, ".fpt"));
    for (uint32_t k = first; k <= last; ++k) image[80 + 40 * k + 38] |= bits;
    testimg::write_file(testimg::tag_file(leech, ".fpt"), image.data(), image.size());
  }
};

TEST(RangeIo, PeerLoopMakesTheLeechIdenticalAndFinalisesEveryFile) {
  for (int shuffle : {0, 1}) {
    Folders f("loop" + std::to_string(shuffle));
    f.set_leech_flags(9, 11, 0x40);  // mid.bin travels packed
    peer_loop_stats stats;
    ASSERT_EQ(run_peer_loop(f.seed, f.leech, {4, shuffle}, &stats), 0u);
    EXPECT_TRUE(stats.complete);
    EXPECT_EQ(stats.mismatched_keys, 0u);
    EXPECT_EQ(stats.failed_ranges, 0u);
    EXPECT_EQ(stats.completions, stats.ranges);
    EXPECT_EQ(stats.bytes, 9u * 32768 - 100 + 70000 + 12000);
    for (const auto& file : f.spec.files) {
      if (file.data.size() <= 36) continue;
      std::string rel = file.folder.empty() ? "" : std::string(file.folder.begin(), file.folder.end()) + "/";
      std::replace(rel.begin(), rel.end(), '\\', '/');
      const std::string path = f.leech + "/" + rel + std::string(file.name.begin(), file.name.end());
      EXPECT_EQ(read_text(path), file.data) << path;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtime, file.mtime) << path;
    }
    // The file that never travels was written when the leech was installed.
    EXPECT_EQ(read_text(f.leech + "/tiny.txt"), "0123456789");
    // Every state word came down to 0: through the writer's counts, or at the install.
    auto image = testimg::read_file(testimg::tag_file(f.leech, ".fpt"));
    uint32_t files, table;
    std::memcpy(&files, &image[64], 4);
    std::memcpy(&table, &image[48], 4);
    for (uint32_t i = 0; i < files; ++i) {
      uint32_t state;
      std::memcpy(&state, &image[table + 32 * i + 4], 4);
      EXPECT_EQ(state, 0u) << "file record " << i;
    }
  }
}

// A leech whose file that never travels is still not final ends incomplete, whatever its bitmap.
TEST(RangeIo, PeerLoopFailsWhileAFileIsNotFinal) {
  Folders f("loop_unfinal");
  auto image = testimg::read_file(testimg::tag_file(f.leech, ".fpt"));
  uint32_t files, table;
  std::memcpy(&files, &image[64], 4);
  std::memcpy(&table, &image[48], 4);
  const uint32_t not_final = 0xF0000000;  // not final, no sector to wait for
  std::memcpy(&image[table + 32 * (files - 1) + 4], &not_final, 4);  // tiny.txt, the smallest
  testimg::write_file(testimg::tag_file(f.leech, ".fpt"), image.data(), image.size());
  peer_loop_stats stats;
  EXPECT_EQ(run_peer_loop(f.seed, f.leech, {4, 0}, &stats), 13u);
  EXPECT_FALSE(stats.complete);
  EXPECT_EQ(stats.failed_ranges, 0u);
}

// Replaces a range's payload with `bytes` packed, announcing `raw` bytes.
void repack(folder_range& r, const std::string& bytes, uint32_t raw) {
  uLongf packed = compressBound(bytes.size());
  std::vector<uint8_t> out(8 + packed);
  compress2(out.data() + 8, &packed, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(), 6);
  const uint32_t p32 = static_cast<uint32_t>(packed);
  std::memcpy(out.data(), &raw, 4);
  std::memcpy(out.data() + 4, &p32, 4);
  fs_release_folder_range(&r);
  r.byte_length = 8 + packed;
  r.buffer = library_block_pool().alloc(r.byte_length, &r.size_class);
  std::memcpy(r.buffer, out.data(), r.byte_length);
}

TEST(RangeIo, AcceptRefusesWrongPayloadsAndQueuesNothing) {
  Folders f("refuse");
  f.set_leech_flags(12, 14, 0x40);  // the three small files travel packed
  const std::string small = f.data().substr(f.offsets()[12], 12000);
  struct Case {
    const char* what;
    uint32_t first, last;
    std::function<void(folder_range&)> spoil;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"sector 7 altered", 0, 8, [](folder_range& r) { static_cast<uint8_t*>(r.buffer)[7 * 32768 + 5] ^= 1; },
       0xFFFFFFF8u},
      {"sectors 7 and 3 altered: the first is named", 0, 8,
       [](folder_range& r) {
         static_cast<uint8_t*>(r.buffer)[7 * 32768 + 5] ^= 1;
         static_cast<uint8_t*>(r.buffer)[3 * 32768 + 9] ^= 1;
       },
       0xFFFFFFFCu},
      {"plain payload one byte short", 0, 8, [](folder_range& r) { r.byte_length -= 1; }, 13},
      {"packed raw length below the range", 12, 14, [&](folder_range& r) { repack(r, small.substr(1), 11999); }, 13},
      {"packed raw length above the range", 12, 14, [&](folder_range& r) { repack(r, small + "x", 12001); }, 13},
      {"packed stream longer than it says", 12, 14, [&](folder_range& r) { repack(r, small + "x", 12000); }, 13},
      {"packed stream cut short", 12, 14, [](folder_range& r) { r.byte_length -= 9; }, 13},
      // s1 (sector 12) inflates whole, the flipped byte lands in s2 (sector 13).
      {"packed stream damaged", 12, 14,
       [&](folder_range& r) {
         repack(r, small, 12000);
         static_cast<uint8_t*>(r.buffer)[8 + 7 + 7000] ^= 0x5A;
       },
       0xFFFFFFF2u},
  };
  IFolder* leech = f.open(f.leech, 1, 1);
  platform::CompletionPort port;
  for (const Case& c : cases) {
    folder_range r = f.range(leech, c.first, c.last, port, 7);
    c.spoil(r);
    EXPECT_EQ(leech->accept_range(&r), c.result) << c.what;
    EXPECT_EQ(r.buffer, nullptr) << c.what;
    wanted_range w[64];
    uint64_t n = 64;
    EXPECT_EQ(leech->get_wanted_ranges(0, w, &n), 0u) << c.what << ": nothing may be queued";
    EXPECT_GT(n, 0u);
  }
  folder_range beyond{};
  beyond.first_sector = 13;
  beyond.last_sector = 16;
  EXPECT_EQ(leech->prepare_range(&beyond), 9u) << "sector 15 never travels, 16 does not exist";
  EXPECT_EQ(fs_close_folder(leech), 0u);
  EXPECT_EQ(port.pending(), 0u);
}

TEST(RangeIo, OpenModesAndWrongIds) {
  Folders f("modes");
  IFolder* out = reinterpret_cast<IFolder*>(1);
  std::vector<uint8_t> wrong = f.id;
  wrong[15] ^= 0xFF;
  EXPECT_EQ(fs_open_folder(wrong.data(), f.seed.c_str(), nullptr, 0, 0, &out), 1413u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(fs_folder_in_use(wrong.data()), 0u);
  EXPECT_NE(log_text(f.log).find("error(1413): fs_open_folder(" + f.seed + testimg::hex(wrong.data(), 16) + ").\r\n"),
            std::string::npos)
      << log_text(f.log);
  EXPECT_EQ(fs_open_folder(f.id.data(), f.seed.c_str(), nullptr, 1, 0, &out), 87u) << "write-behind needs writable";

  // Without a writer: no planning and no accepting.
  IFolder* plain = f.open(f.leech, 0, 1);
  wanted_range w[8];
  uint64_t n = 8;
  EXPECT_EQ(plain->get_wanted_ranges(0, w, &n), 5u);
  EXPECT_EQ(n, 0u);
  folder_range r{};
  r.last_sector = 0;
  ASSERT_EQ(plain->prepare_range(&r), 0u);
  EXPECT_EQ(plain->accept_range(&r), 5u);
  EXPECT_EQ(r.buffer, nullptr);

  // Nested opens share one state; the open mode is the first opener's.
  IFolder* second = f.open(f.leech, 1, 1);
  EXPECT_EQ(fs_folder_in_use(f.id.data()), 2u);
  EXPECT_EQ(fs_close_folder(plain), 1u);
  EXPECT_EQ(fs_close_folder(second), 0u);
  EXPECT_EQ(fs_folder_in_use(f.id.data()), 0u);

  IFolder* reader = f.open(f.seed, 0, 0);
  EXPECT_EQ(fs_open_folder(f.id.data(), f.seed.c_str(), nullptr, 1, 1, &out), 32u)
      << "a writable open never shares a read-only mapping";
  IFolder* reader2 = f.open(f.seed, 0, 0);
  folder_summary s{};
  reader2->get_summary(&s);
  EXPECT_EQ(s.present_bytes, s.total_bytes);
  EXPECT_EQ(s.range_capacity, 0u);
  uint8_t bitmap[16];
  uint32_t length = 0;
  reader2->get_present_bitmap(bitmap, &length);
  EXPECT_EQ(length, 8u);  // 15 data sectors in one u64 word
  EXPECT_EQ(bitmap[0], 0xFF);
  EXPECT_EQ(bitmap[1], 0x7F);
  EXPECT_EQ(fs_close_folder(reader2), 1u);
  EXPECT_EQ(fs_close_folder(reader), 0u);
  EXPECT_EQ(fs_close_folder(nullptr), 0u);

  // The image path may not pass 259 characters.
  const std::string deep = testimg::fresh_dir("modes_deep") + "/" + std::string(200, 'x');
  fs::create_directories(deep);
  EXPECT_EQ(fs_open_folder(f.id.data(), deep.c_str(), nullptr, 0, 0, &out), 3u);
}

// Openers arriving while the first open runs wait for it and share its outcome.
TEST(RangeIo, ConcurrentFirstOpensShareOneOutcome) {
  Folders f("concurrent");
  std::vector<uint8_t> wrong = f.id;
  wrong[0] ^= 1;
  for (const bool valid : {true, false}) {
    const uint8_t* id = valid ? f.id.data() : wrong.data();
    std::vector<IFolder*> opened(8, nullptr);
    std::vector<uint32_t> results(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < opened.size(); ++i)
      threads.emplace_back([&, i] { results[i] = fs_open_folder(id, f.seed.c_str(), nullptr, 0, 0, &opened[i]); });
    for (auto& t : threads) t.join();
    for (uint32_t rc : results) {
      if (valid) EXPECT_EQ(rc, 0u);
      else EXPECT_TRUE(rc == 1413u || rc == 110u) << rc;
    }
    EXPECT_EQ(fs_folder_in_use(id), valid ? 8u : 0u);
    for (IFolder* o : opened) fs_close_folder(o);
    EXPECT_EQ(fs_folder_in_use(id), 0u);
  }
}

std::atomic<bool> g_close_may_finalise{false};

TEST(RangeIo, CloseReturnsOnlyAfterEveryQueuedRangeIsPosted) {
  Folders f("close");
  // The writer stops before posting the range that completes big.bin, so the close below
  // meets ranges still queued or in hand.
  g_close_may_finalise.store(false);
  set_finalise_fault_for_test(+[] {
    while (!g_close_may_finalise.load()) std::this_thread::yield();
    return 0;
  });
  IFolder* leech = f.open(f.leech, 1, 1);
  platform::CompletionPort port;
  for (uint32_t k = 0; k < 10; ++k) {
    folder_range r = f.range(leech, k, k, port, 100 + k);
    ASSERT_EQ(leech->accept_range(&r), 0u);
  }
  EXPECT_LT(port.pending(), 10u);
  std::thread go([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_close_may_finalise.store(true);
  });
  EXPECT_EQ(fs_close_folder(leech), 0u);
  go.join();
  set_finalise_fault_for_test(nullptr);
  ASSERT_EQ(port.pending(), 10u);
  std::set<uintptr_t> keys;
  for (int i = 0; i < 10; ++i) {
    auto c = port.get(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bytes, 0u);
    EXPECT_EQ(c->overlapped, reinterpret_cast<void*>(c->key));
    keys.insert(c->key);
  }
  EXPECT_EQ(keys, (std::set<uintptr_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
}

// The writer takes the newest range first.
std::atomic<bool> g_in_finalise{false}, g_finalise_go{false};

TEST(RangeIo, WriterTakesTheNewestRangeFirst) {
  Folders f("lifo");
  g_in_finalise.store(false);
  g_finalise_go.store(false);
  set_finalise_fault_for_test(+[] {
    g_in_finalise.store(true);
    while (!g_finalise_go.load()) std::this_thread::yield();
    return 0;
  });
  IFolder* leech = f.open(f.leech, 1, 1);
  platform::CompletionPort port;
  const std::pair<uint32_t, uint32_t> ranges[] = {{12, 14}, {0, 8}, {9, 11}};
  for (uintptr_t i = 0; i < 3; ++i) {
    folder_range r = f.range(leech, ranges[i].first, ranges[i].second, port, i + 1);
    ASSERT_EQ(leech->accept_range(&r), 0u);
    while (i == 0 && !g_in_finalise.load()) std::this_thread::yield();  // the writer holds range 1
  }
  g_finalise_go.store(true);
  EXPECT_EQ(fs_close_folder(leech), 0u);
  set_finalise_fault_for_test(nullptr);
  std::vector<uintptr_t> order;
  while (auto c = port.get(0)) order.push_back(c->key);
  EXPECT_EQ(order, (std::vector<uintptr_t>{1, 3, 2}));
}

// A file that cannot be finalised is a failed range: its sectors are asked for again, and the
// next delivery finalises it.
TEST(RangeIo, FinaliseFailureIsTheRangesResultAndTheRangeComesBack) {
  Folders f("finalise");
  auto state_and_flags = [&] {
    auto image = testimg::read_file(testimg::tag_file(f.leech, ".fpt"));
    uint32_t table, state;
    std::memcpy(&table, &image[48], 4);
    std::memcpy(&state, &image[table + 32 * 1 + 4], 4);  // record 1: mid.bin, sectors 9-11
    return std::make_pair(state, image[80 + 40 * 10 + 38] & 0x80);
  };
  platform::CompletionPort port;
  for (const bool fail : {true, false}) {
    set_finalise_fault_for_test(fail ? +[] { return EIO; } : nullptr);
    IFolder* leech = f.open(f.leech, 1, 1);
    folder_range r = f.range(leech, 9, 11, port, 5);
    ASSERT_EQ(leech->accept_range(&r), 0u);
    EXPECT_EQ(fs_close_folder(leech), 0u);
    auto c = port.get(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bytes, fail ? 1117u : 0u);
    EXPECT_EQ(state_and_flags(), fail ? std::make_pair(0xF0000003u, 0) : std::make_pair(0u, 0x80));
  }
  set_finalise_fault_for_test(nullptr);
  EXPECT_EQ(read_text(f.leech + "/d/mid.bin"), f.spec.files[1].data);
}

// A range across small files reports a file it could not finish as well: a full disk must not
// read as a written range.
TEST(RangeIo, FailureInARangeAcrossFilesIsItsResult) {
  Folders f("across");
  platform::CompletionPort port;
  for (const bool fail : {true, false}) {
    set_finalise_fault_for_test(fail ? +[] { return ENOSPC; } : nullptr);
    IFolder* leech = f.open(f.leech, 1, 1);
    folder_range r = f.range(leech, 12, 14, port, 6);  // s1, s2, s3
    ASSERT_EQ(leech->accept_range(&r), 0u);
    EXPECT_EQ(fs_close_folder(leech), 0u);
    auto c = port.get(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bytes, fail ? 112u : 0u);
  }
  set_finalise_fault_for_test(nullptr);
  EXPECT_EQ(read_text(f.leech + "/d/e/s3"), f.spec.files[4].data);
}

// Shutting the library down with folders still open: the writer finishes and posts what it was
// given before the image is released, and the IFolders can still be closed afterwards.
std::atomic<bool> g_writer_may_finalise{false};

TEST(RangeIo, CleanUpLetsTheWriterFinishBeforeTheImageIsReleased) {
  Folders f("cleanup");
  // The writer stops in its first finalise and keeps the other ranges queued meanwhile.
  set_finalise_fault_for_test(+[] {
    while (!g_writer_may_finalise.load()) std::this_thread::yield();
    return 0;
  });
  IFolder* leech = f.open(f.leech, 1, 1);
  IFolder* second = f.open(f.leech, 0, 0);
  platform::CompletionPort port;
  const std::pair<uint32_t, uint32_t> ranges[] = {{0, 8}, {9, 11}, {12, 14}};
  for (uintptr_t i = 0; i < 3; ++i) {
    folder_range r = f.range(leech, ranges[i].first, ranges[i].second, port, i + 1);
    ASSERT_EQ(leech->accept_range(&r), 0u);
  }
  std::thread go([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_writer_may_finalise.store(true);
  });
  EXPECT_EQ(fs_clean_up(), 0);
  go.join();
  set_finalise_fault_for_test(nullptr);
  EXPECT_EQ(port.pending(), 3u) << "every accepted range is written before the release";
  for (int i = 0; i < 3; ++i) {
    auto c = port.get(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bytes, 0u) << "range key " << c->key;
  }
  EXPECT_EQ(fs_folder_in_use(f.id.data()), 0u);
  EXPECT_EQ(fs_close_folder(second), 0u);
  EXPECT_EQ(fs_close_folder(leech), 0u);
  EXPECT_EQ(port.pending(), 0u);

  // The present bits reached the image, and the files their bytes.
  IFolder* again = f.open(f.leech, 0, 1);
  folder_summary s{};
  again->get_summary(&s);
  EXPECT_EQ(s.range_capacity, 0u);
  EXPECT_EQ(fs_close_folder(again), 0u);
  EXPECT_TRUE(read_text(f.leech + "/big.bin") == f.spec.files[0].data);
  EXPECT_TRUE(read_text(f.leech + "/d/e/s3") == f.spec.files[4].data);
}

// A process that ends with a folder open and ranges queued: the writer finishes them at exit,
// while the buffers it writes from still exist.
TEST(RangeIo, ExitWithRangesQueuedWritesThemAll) {
  Folders f("exit");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    set_finalise_fault_for_test(+[] {
      while (!g_writer_may_finalise.load()) std::this_thread::yield();
      return 0;
    });
    IFolder* leech = nullptr;
    if (fs_open_folder(f.id.data(), f.leech.c_str(), nullptr, 1, 1, &leech) != 0) ::_exit(2);
    for (const auto& [first, last] : {std::pair<uint32_t, uint32_t>{0, 8}, {9, 11}, {12, 14}}) {
      folder_range r = f.range(leech, first, last);
      if (leech->accept_range(&r) != 0) ::_exit(3);
    }
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      g_writer_may_finalise.store(true);
    }).detach();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(read_text(f.leech + "/big.bin") == f.spec.files[0].data);
  EXPECT_TRUE(read_text(f.leech + "/d/mid.bin") == f.spec.files[1].data);
  EXPECT_TRUE(read_text(f.leech + "/d/e/s1") == f.spec.files[2].data);
}

TEST(RangeIo, StateFileIsHeldExclusivelyWhileOpen) {
  Folders f("state");
  const std::string state = testimg::fresh_dir("state_file") + "/folder.state";
  IFolder* leech = nullptr;
  ASSERT_EQ(fs_open_folder(f.id.data(), f.leech.c_str(), state.c_str(), 1, 1, &leech), 0u);
  const int other = ::open(state.c_str(), O_RDONLY);
  ASSERT_GE(other, 0) << "created when missing";
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(fs_close_folder(leech), 0u);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "released with the last close";
  ::close(other);
}

TEST(RangeIo, FilesAreReachedOnlyBeneathTheFolderWithoutLinks) {
  Folders f("beneath");
  const std::string outside = testimg::fresh_dir("beneath_outside") + "/victim";
  testimg::write_file(outside, "keep", 4);
  // A link planted where a leech file goes is replaced, never written through.
  fs::create_symlink(outside, f.leech + "/big.bin");
  IFolder* leech = f.open(f.leech, 1, 1);
  platform::CompletionPort port;
  folder_range r = f.range(leech, 0, 8, port);
  ASSERT_EQ(leech->accept_range(&r), 0u);
  EXPECT_EQ(fs_close_folder(leech), 0u);
  auto c = port.get(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->bytes, 0u);
  EXPECT_EQ(read_text(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(f.leech + "/big.bin"));
  EXPECT_EQ(read_text(f.leech + "/big.bin"), f.spec.files[0].data);

  // A linked folder in the seed is not served.
  fs::rename(f.seed + "/d", f.seed + "/real_d");
  fs::create_directory_symlink(f.seed + "/real_d", f.seed + "/d");
  IFolder* seed = f.open(f.seed, 0, 0);
  r = folder_range{};
  r.first_sector = 9;
  r.last_sector = 11;
  EXPECT_EQ(seed->read_range(&r), 1921u);
  EXPECT_EQ(r.buffer, nullptr);
  fs_close_folder(seed);
}

// 2,000 files left partly written hold no descriptor each: the process stays within 256.
TEST(RangeIo, ThousandsOfPartlyWrittenFilesStayWithinTheDescriptorLimit) {
  const std::string seed = testimg::fresh_dir("fdlimit_seed");
  const std::string leech = testimg::fresh_dir("fdlimit_leech") + "/copy";
  testimg::ImageSpec spec;
  std::string data;  // files in image order (largest first)
  std::vector<uint64_t> offsets;
  for (int i = 0; i < 2000; ++i) {
    std::u16string name = u"f";
    for (int v = i; name.size() < 4; v /= 26) name += static_cast<char16_t>(u'a' + v % 26);
    spec.files.push_back({u"", name, random_bytes(32768 + 1000 + i, 100 + i)});
  }
  for (int i = 2000; i-- > 0;) {
    offsets.push_back(data.size());
    offsets.push_back(data.size() + 32768);
    data += spec.files[i].data;
  }
  std::vector<uint8_t> id = testimg::write_folder(seed, spec);
  ASSERT_EQ(prepare_leech(seed, leech), 0u);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  IFolder* to = nullptr;
  ASSERT_EQ(fs_open_folder(id.data(), leech.c_str(), nullptr, 1, 1, &to), 0u);
  platform::CompletionPort port;
  // The first sector of every file: each file stays partly written.
  for (uint32_t i = 0; i < 2000; ++i) {
    folder_range r = received(to, data, 2 * i, 2 * i, offsets);
    r.completion_port = &port;
    r.completion_key = i + 1;
    ASSERT_EQ(to->accept_range(&r), 0u);
    if (i % 64 == 63)
      while (port.pending() < i + 1) std::this_thread::yield();
  }
  EXPECT_EQ(fs_close_folder(to), 0u);
  for (uint32_t i = 0; i < 2000; ++i) {
    auto c = port.get(0);
    ASSERT_TRUE(c);
    ASSERT_EQ(c->bytes, 0u) << "range of file " << c->key;
  }
  peer_loop_stats stats;
  EXPECT_EQ(run_peer_loop(seed, leech, {64, 1}, &stats), 0u);
  EXPECT_TRUE(stats.complete);
  setrlimit(RLIMIT_NOFILE, &saved);
  for (int i = 0; i < 2000; i += 199) {
    std::string name(spec.files[i].name.begin(), spec.files[i].name.end());
    EXPECT_EQ(read_text(leech + "/" + name), spec.files[i].data) << name;
  }
}

}  // namespace
