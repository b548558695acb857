// The shift scan: the rolled fingerprint equals a fresh one everywhere, and a file with bytes
// inserted at its start is rebuilt from its own shifted bytes with any worker count.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/free_space.h"
#include "swarmelcore/create/creation_exports.h"
#include "swarmelcore/create/sector_signature.h"
#include "swarmelcore/update/rolling_fingerprint.h"
#include "swarmelcore/update/update_exports.h"
#include "swarmelcore/update/update_run.h"
#include "testing/filestore/image_builder.h"
#include "testing/filestore/test_dirs.h"
#include "testing/peer_loop/peer_loop.h"

namespace {

namespace fs = std::filesystem;

int no_cancel(fs_progress*) { return 0; }

std::string random_bytes(std::mt19937_64& rng, size_t n, int values) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(values == 2 ? (rng() & 1) * 0xFF : rng() % values);
  return s;
}

TEST(ShiftScan, RolledFingerprintEqualsAFreshOne) {
  std::mt19937_64 rng(1);
  for (int values : {256, 6, 2}) {
    SCOPED_TRACE(values);
    std::string data = random_bytes(rng, 200000, values);
    // Runs of one value make ranks tie on count and change often.
    for (int r = 0; r < 20; ++r) data.replace(rng() % 190000, rng() % 3000, rng() % 3000, static_cast<char>(rng()));
    data.resize(200000);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    swarmel::RollingFingerprint fp;
    fp.reset(p);
    for (size_t w = 0; w + 32768 <= data.size(); ++w) {
      if (w % 97 == 0 || w + 32768 == data.size()) {
        uint8_t rolled[16], fresh[16];
        fp.fingerprint(rolled);
        swarmel::sector_fingerprint(p + w, 32768, fresh);
        ASSERT_EQ(testimg::hex(rolled, 14), testimg::hex(fresh, 14)) << "window at " << w;
        ASSERT_EQ(fp.top_pair(), fresh[0] | fresh[1] << 8) << "window at " << w;
        ASSERT_EQ(fp.top_count() & 0xFFFF, uint32_t(fresh[6] | fresh[7] << 8)) << "window at " << w;
        ASSERT_EQ(fp.bottom_last(), uint32_t(fresh[10] | fresh[11] << 8)) << "window at " << w;
      }
      if (w + 32768 < data.size()) fp.roll(p[w], p[w + 32768]);
    }
  }
}

void write_tree(const std::string& root, const std::string& data) {
  testimg::write_file(root + "/data/big.bin", data.data(), data.size());
  testimg::write_file(root + "/small.txt", "small file", 10);
}

TEST(ShiftScan, BytesInsertedAtTheStartAreFoundAtTheirNewPlace) {
  platform::setFreeBytesHookForTest([](const std::string&, uint64_t& out) {
    out = uint64_t{1} << 50;
    return 0u;
  });
  std::mt19937_64 rng(2);
  std::string old_data = random_bytes(rng, 9 << 20, 256);  // four workers share it
  // What becomes sector 5 of the new file holds only 0x00 and 0xFF: never searched.
  old_data.replace(5 * 32768 - 100, 32768, random_bytes(rng, 32768, 2));
  const std::string new_data = random_bytes(rng, 100, 256) + old_data;

  const std::string seed = testimg::fresh_dir("scan_seed");
  write_tree(seed, new_data);
  uint8_t id[16];
  fs_progress p{};
  p.callback = no_cancel;
  ASSERT_EQ(fs_create_torrent(seed.c_str(), 0, 0, id, &p), 0u);

  struct Case {
    uint32_t workers;
    uint64_t download;
  };
  // No worker: no scan. Four: the file is shared among them. 255: capped, and one worker reads
  // a file this small alone.
  for (const Case c : {Case{0, new_data.size()}, Case{4, 2 * 32768}, Case{255, 2 * 32768}}) {
    SCOPED_TRACE(c.workers);
    const std::string dir = testimg::fresh_dir("scan" + std::to_string(c.workers));
    write_tree(dir, old_data);
    ASSERT_EQ(fs_create_torrent(dir.c_str(), 0, 0, id, &p), 0u);
    fs::rename(testimg::tag_file(dir, ".fpt"), testimg::tag_file(dir, ".fpt.bak"));
    fs::copy_file(testimg::tag_file(seed, ".tor"), testimg::tag_file(dir, ".tor"), fs::copy_options::overwrite_existing);

    fs_progress r{};
    r.callback = no_cancel;
    ASSERT_EQ(swarmel::create_update_information(dir.c_str(), nullptr, 3 | (c.workers << 8), &r, nullptr), 0u);
    EXPECT_EQ(r.status, 3);  // compare and scan; verification bits cleared
    EXPECT_EQ(r.bytes_total - r.bytes_complete, c.download);

    peer_loop_stats got;
    ASSERT_EQ(run_peer_loop(seed, dir, {}, &got), 0u);
    EXPECT_EQ(got.bytes, c.download);
    EXPECT_EQ(testimg::read_file(dir + "/data/big.bin"), testimg::read_file(seed + "/data/big.bin"));
  }
  platform::setFreeBytesHookForTest({});
}

}  // namespace
