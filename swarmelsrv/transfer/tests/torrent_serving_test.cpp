// Serving the torrent container from a folder's metadata files, and the rate window.
#include "swarmelsrv/transfer/torrent_serving.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/test_dir.h"
#include "swarmelsrv/transfer/checksum_list.h"
#include "swarmelsrv/transfer/rate_window.h"

namespace swarmelsrv {
namespace {

const std::string kTag = "a17e3c95d20b4f68e91c7d04b6a25f3e";

struct MetaFolder {
  platform_test::TestDir dir;
  std::string meta() const { return dir.path() + "/" + kTag; }
  std::string file(const char* ext) const { return meta() + "/" + kTag + ext; }
  std::u16string root() const {
    const std::string p = dir.path();
    return std::u16string(p.begin(), p.end());
  }
  MetaFolder() { mkdir(meta().c_str(), 0755); }
  void write(const char* ext, const std::vector<uint8_t>& bytes) const {
    std::ofstream(file(ext), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  std::vector<uint8_t> read(const char* ext) const {
    std::ifstream in(file(ext), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

std::vector<uint8_t> container(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return v;
}

TEST(TorrentServing, SizeAndChecksumListOnlyForServedStatusesAndTheListIsWritten) {
  MetaFolder f;
  const auto tor = container(1048577);
  f.write(".tor", tor);
  EXPECT_EQ(torrentSize(f.root(), 0), 0u);
  EXPECT_EQ(torrentSize(f.root(), 5), 0u);
  EXPECT_EQ(torrentSize(f.root(), 4), tor.size());
  std::vector<uint8_t> list;
  checksumListReply(f.root(), 0, list);
  EXPECT_TRUE(list.empty());
  checksumListReply(f.root(), 1, list);
  EXPECT_EQ(list, buildChecksumList(tor.data(), tor.size()));
  EXPECT_EQ(list.size(), 520u);
  EXPECT_EQ(f.read(".crc"), list);  // written for the next asker
  // The file as it stands is what is served, unless it cannot be a list.
  f.write(".crc", std::vector<uint8_t>(12, 1));
  checksumListReply(f.root(), 1, list);
  EXPECT_EQ(list, std::vector<uint8_t>(12, 1));
  f.write(".crc", std::vector<uint8_t>(kMaxChecksumListBytes + 1, 1));
  checksumListReply(f.root(), 1, list);
  EXPECT_TRUE(list.empty());
  // 63 bytes get no list.
  MetaFolder small;
  small.write(".tor", container(63));
  checksumListReply(small.root(), 1, list);
  EXPECT_TRUE(list.empty());
}

// A link anywhere below the root is never followed: not the metadata folder, not a file in it.
TEST(TorrentServing, LinksBelowTheRootAreRefused) {
  MetaFolder target;
  target.write(".tor", container(4096));
  MetaFolder linkedFile;
  ASSERT_EQ(symlink(target.file(".tor").c_str(), linkedFile.file(".tor").c_str()), 0);
  MetaFolder linkedFolder;
  rmdir(linkedFolder.meta().c_str());
  ASSERT_EQ(symlink(target.meta().c_str(), linkedFolder.meta().c_str()), 0);
  for (const MetaFolder* f : {&linkedFile, &linkedFolder}) {
    std::vector<uint8_t> payload;
    EXPECT_EQ(torrentSize(f->root(), 4), 0u);
    torrentChunkReply(f->root(), 0, 100, payload);
    EXPECT_TRUE(payload.empty());
    checksumListReply(f->root(), 4, payload);
    EXPECT_TRUE(payload.empty());
  }
}

// Without a .tor, chunks come from the container being fetched, only when they match the list,
// and never more than the chunk's length.
TEST(TorrentServing, ChunksOfAContainerBeingFetched) {
  MetaFolder f;
  const auto tor = container(100000);  // C = 4096, 24 chunks, the last 5792 bytes
  const auto list = buildChecksumList(tor.data(), tor.size());
  f.write(".crc", list);
  auto partial = tor;
  partial[5000] ^= 1;  // chunk 1 not yet right
  f.write(".tor.download", partial);
  struct Case {
    uint32_t offset, length;
    size_t bytes;
  } cases[] = {
      {0, 4096, 4096},                    // chunk 0
      {4096, 4096, 0},                    // chunk 1 does not match its entry
      {0, 0xFFFFFFFF, 4096},              // at most the chunk's length
      {23 * 4096, 100000 - 23 * 4096, 100000 - 23 * 4096},  // the last chunk takes the rest
      {24 * 4096, 4096, 0},               // no entry there
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> payload;
    torrentChunkReply(f.root(), c.offset, c.length, payload);
    EXPECT_EQ(payload.size(), c.bytes) << c.offset;
  }
  f.write(".crc", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // chunk size 0
  std::vector<uint8_t> payload;
  torrentChunkReply(f.root(), 0, 4096, payload);
  EXPECT_TRUE(payload.empty());
}

TEST(RateWindow, SamplesAfterTheirAgeAndRateAcrossTheTickWrap) {
  RateWindow w(3072);
  const uint32_t start = 0xFFFFFFFFu - 1000;
  w.reset(500, start);
  w.add(1000, start + 1000);
  EXPECT_EQ(w.total(), 1500u);
  EXPECT_EQ(w.rate(start + 1000), (1000u * 1024 + 1000) / 1001);  // across the wrap
  // A sample is taken only once the newest is more than 3072 ms older than the last addition.
  for (uint32_t t = 2000; t <= 40000; t += 1000) w.add(1000, start + t);
  EXPECT_GT(w.rate(start + 40000), 0u);
  RateWindow idle(3072);
  idle.reset(0, 0);
  EXPECT_EQ(idle.rate(100000), 0u);
}

}  // namespace
}  // namespace swarmelsrv
