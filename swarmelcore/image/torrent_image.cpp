/*
 * Turns image bytes into a TorrentImage and writes images back to disk. Both ways of loading end
 * in adopt_validated, which alone fills the output, so a failed load leaves the caller's object as
 * it was. load_torrent_image reads the file and hands it to torrent_image_from_file_bytes, which
 * tells container from raw by content, not by the path's extension. Both savers build the complete
 * file in memory before anything is replaced; the raw form also needs a RawImageHold first.
 */
#include "swarmelcore/image/torrent_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <new>
#include <cstring>
#include <string_view>

#include "enginecommon/positioned_io.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelcore/base/file_lock.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmel {
namespace {

// The bytes move only after validation has passed. file_table is an offset, not a pointer, so it
// stays right when the vector changes owner.
uint32_t adopt_validated(std::vector<uint8_t>&& bytes, TorrentImage& out) {
  auto files = validate_torrent_image(bytes.data(), bytes.size());
  if (!files) return kErrorInvalidData;
  out.bytes = std::move(bytes);
  out.file_table = *files;
  return 0;
}

}  // namespace

uint32_t load_torrent_image(const std::string& path, TorrentImage& out) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return platform::errnoToWin32ForPath(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is kept first.
    int err = errno;
    ::close(fd);
    return platform::errnoToWin32(err);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || size < kMinImageFileBytes || size > kMaxImageBytes) {
    ::close(fd);
    return kErrorInvalidData;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<uint8_t> file;
  try {
    file.resize(size);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return kErrorNoMemory;
  }
  uint64_t got = 0;
  const uint32_t rc = read_up_to(fd, file.data(), size, 0, &got);
  ::close(fd);
  if (rc != 0) return rc;
  file.resize(got);  // the file shrank while we read it: validate what we have
  return torrent_image_from_file_bytes(std::move(file), out);
}

uint32_t torrent_image_from_file_bytes(std::vector<uint8_t>&& file, TorrentImage& out) {
  if (check_torrent_container(file.data(), file.size())) {
    std::vector<uint8_t> raw;
    // The claimed raw size is the whole capacity here: with a claim of 4,999, a stream yielding
    // 5,000 bytes is refused.
    uint32_t rc = inflate_torrent_container(file.data(), load_u32(file.data() + container::kRawSize), raw);
    if (rc != 0) return rc;
    return adopt_validated(std::move(raw), out);
  }
  return adopt_validated(std::move(file), out);
}

uint32_t torrent_image_from_container(const uint8_t* data, uint64_t size, TorrentImage& out) {
  if (!check_torrent_container(data, size)) return kErrorInvalidData;
  const uint64_t raw = load_u32(data + container::kRawSize);
  std::vector<uint8_t> bytes;
  // A raw size of 5,000 gives a capacity of 8,192, so a stream that also carries zero padding
  // still fits.
  uint32_t rc = inflate_torrent_container(
      data, (raw + kSavedImageAlign - 1) / kSavedImageAlign * kSavedImageAlign, bytes);
  if (rc != 0) return rc;
  return adopt_validated(std::move(bytes), out);
}

RawImageHold::~RawImageHold() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t RawImageHold::take(const std::string& path) {
  // An earlier hold is given up before the new one is tried, so a refused lock leaves no hold at
  // all.
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return 0;  // nothing there yet: nobody can have it open
  const uint32_t rc = lock_now(fd_, true);
  // fd_ goes back to -1 so that the destructor does not close the same number again.
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  return rc;
}

uint32_t save_raw_image(const std::string& path, const uint8_t* image, const RawImageHold* held) {
  std::string file;
  try {
    file.assign(saved_image_length(image), '\0');
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  // Only 0..E is copied; the zeros already in the string form the tail, 3,192 of them when E is
  // 5,000.
  std::memcpy(file.data(), image, image_end(image));
  // Replacing the file under an open folder would leave its present bits going to the old file.
  RawImageHold own;
  if (held == nullptr)
    if (uint32_t rc = own.take(path)) return rc;
  return platform::replaceFileAtomically(path, file);
}

uint32_t save_container(const std::string& path, const uint8_t* image) {
  const uint32_t end = image_end(image);
  std::vector<uint8_t> buf;
  try {
    buf.resize(container_capacity(end) + kContainerFileTail);
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  uint32_t length = 0;
  // The tail is kept out of the room offered, so length plus 8 stays inside the buffer.
  int rc = build_torrent_container(image, end, buf.data(), buf.size() - kContainerFileTail, &length);
  if (rc != Z_OK) return kErrorNoMemory;
  // The file carries 8 zero bytes behind the stream (the buffer is zeroed).
  return platform::replaceFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(buf.data()), length + kContainerFileTail));
}

}  // namespace swarmel
