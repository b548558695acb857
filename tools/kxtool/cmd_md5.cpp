// kxtool md5: MD5 digest of a file in hexadecimal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrix/common/md5.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/hex_text.h"

namespace {

// Streams the file through one 1 MiB buffer into a running digest, so memory use stays flat
// whatever the file size; exits 1 if opening or reading fails.
int runMd5(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool md5 FILE\n");
    return 2;
  }
  int fd = ::open(args[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "kxtool md5: %s: %s\n", args[0].c_str(), std::strerror(errno));
    return 1;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<unsigned char> buffer(1 << 20);
  Md5 md5;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before it took any bytes, so repeating it skips nothing.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Printed before the close, which could overwrite errno.
      std::fprintf(stderr, "kxtool md5: %s: %s\n", args[0].c_str(), std::strerror(errno));
      ::close(fd);
      return 1;
    }
    if (got == 0) break;
    // Reads may come up short; bytes past got are left over from earlier rounds.
    md5.update(buffer.data(), size_t(got));
  }
  ::close(fd);
  std::printf("%s\n", hexText(md5.final()).c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("md5", "md5 FILE", runMd5);
