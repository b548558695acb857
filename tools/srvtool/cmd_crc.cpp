// srvtool crc-list FILE [--out LIST]: the checksum list of a torrent container, as a server
// computes it for a peer: the header and one line per chunk; --out also writes the list's bytes
// (what the ".crc" file holds).
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelsrv/transfer/checksum_list.h"
#include "swarmelsrv/transfer/chunk_table.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/fail.h"

namespace {

// Feeds the container through a ChecksumListBuilder in blocks of at most 1 MiB, then reads the
// finished list back through a view and a chunk table, so the printed lines come from the list's
// own bytes and not from the builder's state. Bad usage returns 2.
int crcList(cli::Context&, const std::vector<std::string>& args) {
  std::string file, out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out" && i + 1 < args.size()) out = args[++i];
    else if (file.empty()) file = args[i];
    else return 2;
  }
  if (file.empty()) return 2;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return srvtool::fail(file, platform::errnoToWin32ForPath(errno, file));
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0) {
    // The error is taken before close(), which may overwrite errno.
    uint32_t rc = platform::errnoToWin32(errno);
    ::close(fd);
    return srvtool::fail(file, rc);
  }
  swarmelsrv::ChecksumListBuilder builder(static_cast<uint64_t>(size));
  std::vector<uint8_t> buf(1 << 20);
  for (off_t at = 0; at < size;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes before `size` means the file became shorter since it was measured. The
    // builder was told the full size, so this ends as an end-of-file error and not as a shorter
    // list.
    if (n <= 0) {
      uint32_t rc = n < 0 ? platform::errnoToWin32(errno) : platform::kErrorHandleEof;
      ::close(fd);
      return srvtool::fail(file, rc);
    }
    builder.update(buf.data(), static_cast<size_t>(n));
    // A short read is fine: the next pread starts where this one ended.
    at += n;
  }
  ::close(fd);
  std::vector<uint8_t> list = builder.finish();
  // An empty list is a regular result for a small container: the exit status is 0 and --out writes
  // nothing.
  if (list.empty()) {
    std::printf("size %" PRIu64 "\nno list (containers below %" PRIu64 " bytes have none)\n",
                static_cast<uint64_t>(size), swarmelsrv::kMinChecksummedContainer);
    return 0;
  }
  swarmelsrv::ChecksumListView view;
  swarmelsrv::readChecksumList(list.data(), list.size(), view);
  std::printf("size %u\nchunk %u\ncount %u\nlist_bytes %zu\n", view.containerSize, view.chunkSize, view.count,
              list.size());
  swarmelsrv::ChunkTable table(view);
  for (size_t i = 0; i < table.entries().size(); ++i) {
    const auto& e = table.entries()[i];
    std::printf("%zu %u %u %08x\n", i, e.offset, e.length, e.crc);
  }
  if (!out.empty()) {
    std::string bytes(list.begin(), list.end());
    if (uint32_t rc = platform::replaceFileAtomically(out, bytes)) return srvtool::fail(out, rc);
  }
  return 0;
}

KX_CLI_COMMAND("crc-list", "crc-list FILE [--out LIST]", crcList);

}  // namespace
