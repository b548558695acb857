/*
 * Answers peers' requests for a folder's torrent container: its size, its checksum list and single
 * chunks. Each answer is worked out afresh from the metadata files, with no state held between
 * calls. A finished container is read directly; one still being fetched is served only through its
 * checksum list, which vouches for each chunk. Failures leave the payload empty or the size 0.
 */
#include "swarmelsrv/transfer/torrent_serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "enginecommon/log_writer.h"
#include "platform/little_endian.h"
#include "platform/win_error.h"
#include "swarmelsrv/transfer/checksum_list.h"
#include "swarmelsrv/transfer/metadata_io.h"

namespace swarmelsrv {

namespace {

bool served(uint32_t status) { return status >= 1 && status <= 4; }

// Closes the descriptor on every way out of a function; -1 means that nothing was opened.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Refuses whatever is not a regular file, such as a directory or a pipe, whose st_size would not
// be a length of readable data.
bool regularSize(int fd, uint64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads up to `length` bytes at `offset`, never more than the file holds there; the bytes read
// stay in out.
bool readAt(int fd, uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
  out.clear();
  uint64_t size = 0;
  if (!regularSize(fd, &size)) return false;
  // Reading at or past the end succeeds with no bytes, so callers that need data must check for an
  // empty result.
  if (offset >= size) return true;
  out.resize(static_cast<size_t>(std::min(length, size - offset)));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.clear();
      return false;
    }
    // The file became shorter after its size was taken; what was read so far is kept.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

bool computeList(std::u16string_view root, std::vector<uint8_t>& list) {
  Fd tor;
  uint64_t size = 0;
  if (openMetadata(root, MetadataFile::kTorrent, O_RDONLY, &tor.fd) != 0 || !regularSize(tor.fd, &size)) return false;
  if (size < kMinChecksummedContainer) return false;
  ::posix_fadvise(tor.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ChecksumListBuilder builder(size);
  std::vector<uint8_t> block;
  constexpr uint64_t kBlock = 1 << 20;
  for (uint64_t at = 0; at < size; at += kBlock) {
    // An empty block means the file shrank meanwhile, so no list is made from it.
    if (!readAt(tor.fd, at, std::min(kBlock, size - at), block) || block.empty()) return false;
    builder.update(block.data(), block.size());
  }
  list = builder.finish();
  return !list.empty();
}

}  // namespace

uint64_t torrentSize(std::u16string_view root, uint32_t status) {
  if (!served(status)) return 0;
  Fd tor;
  uint64_t size = 0;
  if (openMetadata(root, MetadataFile::kTorrent, O_PATH, &tor.fd) != 0) return 0;
  // An O_PATH descriptor still answers fstat: the size is read without opening the data.
  return regularSize(tor.fd, &size) ? size : 0;
}

void checksumListReply(std::u16string_view root, uint32_t status, std::vector<uint8_t>& payload) {
  payload.clear();
  if (!served(status)) return;
  const uint32_t rc = readMetadata(root, MetadataFile::kChecksums, kMaxChecksumListBytes, payload);
  if (rc == 0) return;
  payload.clear();
  // Only a missing list is computed anew.
  if (rc != platform::kErrorFileNotFound && rc != platform::kErrorPathNotFound) return;  // a .crc that is there but unusable: no list
  std::vector<uint8_t> list;
  if (!computeList(root, list)) return;
  if (const uint32_t w = replaceMetadata(root, MetadataFile::kChecksums, list)) {
    log_printf(4, "err(%u): cannot save the checksum list.\r\n", w);
    return;
  }
  payload = std::move(list);
}

void torrentChunkReply(std::u16string_view root, uint32_t offset, uint32_t length, std::vector<uint8_t>& payload) {
  payload.clear();
  Fd tor;
  if (openMetadata(root, MetadataFile::kTorrent, O_RDONLY, &tor.fd) == 0) {
    uint64_t size = 0;
    if (!regularSize(tor.fd, &size)) return;
    // With a size of 10000 and an offset of 9000, a length of 5659 passes and gets the last 1000
    // bytes, while 5660 is refused.
    if (offset >= size || uint64_t{offset} + length >= size + kChunkLengthSlack) return;
    readAt(tor.fd, offset, std::min<uint64_t>(length, size - offset), payload);
    return;
  }
  std::vector<uint8_t> crc;
  // 12 bytes are the two header words, listed size and chunk size, plus one entry.
  if (readMetadata(root, MetadataFile::kChecksums, kMaxChecksumListBytes, crc) != 0 || crc.size() < 12) return;
  const uint32_t listed = platform::loadU32(crc.data());
  const uint32_t chunk = platform::loadU32(crc.data() + 4);
  if (chunk == 0) return;
  const uint64_t index = offset / chunk;
  // Skips the two header words.
  const uint64_t entry = index + 2;
  if ((entry + 1) * 4 > crc.size()) return;
  const uint64_t count = listed / chunk;
  const uint64_t start = index * chunk;
  // For 100000 bytes in chunks of 4096, count is 24; chunk 23 starts at 94208 and takes the
  // remaining 5792 bytes.
  const uint64_t chunkLength = index + 1 >= count ? (listed > start ? listed - start : 0) : chunk;
  const uint64_t want = std::min<uint64_t>(length, chunkLength);
  if (want == 0) return;
  Fd partial;
  if (openMetadata(root, MetadataFile::kTorrentDownload, O_RDONLY, &partial.fd) != 0) return;
  std::vector<uint8_t> bytes;
  if (!readAt(partial.fd, offset, want, bytes)) return;
  // The CRC covers just the bytes read but is compared with the entry for the whole chunk, so data
  // not yet fetched correctly is held back.
  if (chunkCrc(bytes.data(), bytes.size()) != platform::loadU32(crc.data() + 4 * entry)) return;
  payload = std::move(bytes);
}

}  // namespace swarmelsrv
