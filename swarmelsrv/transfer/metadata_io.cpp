/*
 * Opens, reads and replaces a folder's metadata files through directory descriptors instead of
 * whole paths. Each call opens the root, then the metadata folder below it, then the file, and the
 * last two steps refuse symbolic links. Reads are bounded by the caller's limit. Replacements go
 * to a temporary file that is renamed over the old one, so a reader finds either the old content
 * or the new.
 */
#include "swarmelsrv/transfer/metadata_io.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/image/torrent_format.h"

namespace swarmelsrv {

namespace {

const char* extension(MetadataFile file) {
  switch (file) {
    case MetadataFile::kTorrent: return ".tor";
    case MetadataFile::kChecksums: return ".crc";
    case MetadataFile::kTorrentDownload: return ".tor.download";
    case MetadataFile::kChecksumsOld: return ".crc.old";
    case MetadataFile::kTorrentBackup: return ".tor.bak";
  }
  return ".tor";
}

// ELOOP and EXDEV are how openat2 reports a symbolic link or a path leaving the directory under
// the resolve flags below, so both get one code of their own.
uint32_t lastError() { return errno == ELOOP || errno == EXDEV ? platform::kErrorCantResolveFilename
                                                                : platform::errnoToWin32(errno); }

int beneath(int dir, const char* rel, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 fails with EINVAL on a nonzero mode without O_CREAT, where open would ignore it.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

// The metadata folder of root as an O_PATH descriptor.
uint32_t openMetadataFolder(std::u16string_view root, int* dir) {
  *dir = -1;
  // Only the result code matters here. The kTorrentDownload extension is the longest, so a root
  // that passes with it fits the other files too.
  std::string probe;
  // Checks the root's length the way every other path of the engine is checked.
  if (uint32_t rc = metadataFilePath(root, MetadataFile::kTorrentDownload, probe)) return rc;
  const std::string rootPath = platform::utf16ToUtf8(root);
  // The root is the caller's choice and is opened normally, links included; the restrictions start
  // below it.
  const int r = ::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (r < 0) return platform::errnoToWin32(errno);
  *dir = beneath(r, swarmel::kMetadataTag, O_PATH | O_DIRECTORY, 0);
  const uint32_t rc = *dir < 0 ? lastError() : 0;
  ::close(r);
  return rc;
}

std::string leafName(MetadataFile file) { return std::string(swarmel::kMetadataTag) + extension(file); }

}  // namespace

uint32_t openMetadata(std::u16string_view root, MetadataFile file, int flags, int* fd) {
  *fd = -1;
  int dir = -1;
  if (uint32_t rc = openMetadataFolder(root, &dir)) return rc;
  *fd = beneath(dir, leafName(file).c_str(), flags, 0666);
  const uint32_t rc = *fd < 0 ? lastError() : 0;
  ::close(dir);
  return rc;
}

// Reads a regular file of at most maxBytes. out is empty after any error, so a partial read is
// never handed back.
uint32_t readMetadata(std::u16string_view root, MetadataFile file, uint64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  int fd = -1;
  if (uint32_t rc = openMetadata(root, file, O_RDONLY, &fd)) return rc;
  struct stat st {};
  uint32_t rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = platform::errnoToWin32(errno);
  } else if (!S_ISREG(st.st_mode)) {
    rc = platform::kErrorAccessDenied;
  } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    rc = platform::kErrorFileTooLarge;
  } else {
    // One byte more than the size shows a file that grew meanwhile.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        rc = platform::errnoToWin32(errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    // A file of exactly maxBytes that gained a byte after fstat fills the extra slot and is
    // refused here.
    if (rc == 0 && done > maxBytes) rc = platform::kErrorFileTooLarge;
    if (rc == 0) out.resize(done);
  }
  ::close(fd);
  if (rc != 0) out.clear();
  return rc;
}

uint32_t replaceMetadata(std::u16string_view root, MetadataFile file, const std::vector<uint8_t>& data) {
  static std::atomic<uint32_t> serial{0};
  int dir = -1;
  if (uint32_t rc = openMetadataFolder(root, &dir)) return rc;
  // O_PATH descriptors serve as the base of *at calls; a real one is needed for fsync.
  const std::string leaf = leafName(file);
  // Process id and serial keep concurrent writers apart, and O_EXCL refuses a name that already
  // exists. The file sits in the same folder because rename cannot cross file systems.
  const std::string temp = "." + leaf + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
  const int fd = beneath(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    const uint32_t rc = lastError();
    ::close(dir);
    return rc;
  }
  uint32_t rc = 0;
  size_t done = 0;
  while (rc == 0 && done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = platform::errnoToWin32(errno);
    else done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not point to data that
  // never reached the disk.
  if (rc == 0 && ::fsync(fd) != 0) rc = platform::errnoToWin32(errno);
  // A close error counts too, but does not replace an earlier one.
  if (::close(fd) != 0 && rc == 0) rc = platform::errnoToWin32(errno);
  if (rc == 0 && ::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) rc = platform::errnoToWin32(errno);
  if (rc != 0) ::unlinkat(dir, temp.c_str(), 0);
  ::close(dir);
  return rc;
}

}  // namespace swarmelsrv
