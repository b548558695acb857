// fsbench md5 FILE | fsbench crc32c FILE
// Reads FILE sequentially and hashes it; prints the result and the throughput of the whole
// read-and-hash loop, so that it compares with tools that read the file themselves.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "enginecommon/crc32c.h"
#include "enginecommon/md5.h"

namespace {

constexpr size_t kBufferSize = 256 * 1024;

int usage() {
  std::fprintf(stderr, "usage: fsbench md5 FILE | fsbench crc32c FILE\n");
  return 2;
}

// Feeds the file to `consume` in buffer-sized pieces; returns the byte count, or -1.
long long read_file(const char* path, const std::function<void(const unsigned char*, size_t)>& consume) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "fsbench: cannot open %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  auto* buf = static_cast<unsigned char*>(std::aligned_alloc(4096, kBufferSize));
  std::unique_ptr<unsigned char, decltype(&std::free)> hold(buf, &std::free);
  long long total = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "fsbench: read %s: %s\n", path, std::strerror(errno));
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    consume(buf, static_cast<size_t>(n));
    total += n;
  }
  ::close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string mode = argv[1];
  if (mode != "md5" && mode != "crc32c") return usage();

  std::string result;
  auto t0 = std::chrono::steady_clock::now();
  long long bytes;
  if (mode == "md5") {
    md5_context ctx;
    md5_init(&ctx);
    bytes = read_file(argv[2], [&](const unsigned char* p, size_t n) { md5_update(&ctx, p, n); });
    uint8_t digest[16];
    md5_final(&ctx, digest);
    result = md5_hex(digest);
  } else {
    uint32_t crc = kCrc32cStart;
    bytes = read_file(argv[2], [&](const unsigned char* p, size_t n) { crc = crc32c(crc, p, n); });
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", crc);
    result = hex;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (bytes < 0) return 1;
  std::printf("%s %s %lld bytes %.3f s %.1f MB/s\n", mode.c_str(), result.c_str(), bytes, seconds,
              seconds > 0 ? bytes / seconds / 1e6 : 0.0);
  return 0;
}
