// torrent_load_bench DIR SECTORS: writes DIR/big.tor, a container of a synthetic image of about
// SECTORS sectors in 64 MiB files, then loads it (read, CRC, inflate, validation) a few times and
// prints the best time: "load SECONDS RAW_BYTES".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "swarmelcore/image/torrent_image.h"
#include "testing/filestore/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: torrent_load_bench DIR SECTORS\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/big.tor";
  const uint64_t sectors = std::strtoull(argv[2], nullptr, 10);
  constexpr uint64_t kFileBytes = 64ull << 20;
  testimg::ImageSpec spec;
  for (uint64_t i = 0; i * (kFileBytes / 32768) < sectors; ++i) {
    testimg::FileSpec f;
    f.folder = u"data\\pack" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    f.name = u"file" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + std::u16string(1, static_cast<char16_t>(u'a' + i / 10 % 26)) + std::u16string(1, static_cast<char16_t>(u'a' + i / 260 % 26)) + u".pak";
    f.synthetic_size = kFileBytes - i;  // distinct sizes; each file's last sector is short
    spec.files.push_back(f);
  }
  std::vector<uint8_t> image = testimg::build_image(spec);
  std::vector<uint8_t> container = testimg::make_container(image);
  testimg::write_file(path, container.data(), container.size());

  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    auto start = std::chrono::steady_clock::now();
    swarmel::TorrentImage loaded;
    uint32_t rc = swarmel::load_torrent_image(path, loaded);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0 || loaded.bytes.size() != image.size()) {
      std::fprintf(stderr, "load failed: %u\n", rc);
      return 1;
    }
    best = std::min(best, s);
  }
  std::printf("load %.4f %zu\n", best, image.size());
  return 0;
}
