/*
 * Reads and replaces small files, creates chains of folders, and turns "key=value" text into field
 * lists and back. The file helpers return 0 or an errno value, which storeErrnoToWin32 can map to
 * a Win32 code. A value with a line break would not survive formatRecord followed by parseRecord,
 * so isStorableValue is there to be asked before writing.
 */
#include "platform/service_store_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace platform {

int readSmallFile(const std::string& path, size_t maxBytes, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  // Only a regular file has a size that the limit below can be held against.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return EFBIG;
  }
  // The file may grow between fstat and read: read at most maxBytes + 1 to notice it.
  out.resize(maxBytes + 1);
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      out.clear();
      return err;
    }
    // End of file, which may come before the size fstat gave if the file shrank.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // With a limit of 100, a 101st byte shows that the file grew past it after the size check.
  if (got > maxBytes) {
    out.clear();
    return EFBIG;
  }
  out.resize(got);
  return 0;
}

static int fsyncFolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  // "name" gives ".", "/name" gives "/" and "/a/b" gives "/a".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  return rc == EINVAL ? 0 : rc;
}

int writeFileAtomic(const std::string& path, std::string_view data, uint32_t mode) {
  // Placed in the target's own folder, because rename cannot cross file systems.
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  // mkostemp creates the file for its owner alone, so the wanted mode is set explicitly; fchmod is
  // not subject to the umask.
  if (::fchmod(fd, mode) != 0) err = errno;
  size_t done = 0;
  while (err == 0 && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, or a crash could leave the final name on incomplete data.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  return fsyncFolderOf(path);
}

int makeFolders(const std::string& path, uint32_t mode) {
  if (path.empty()) return ENOENT;
  std::string cur;
  size_t pos = 0;
  // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped, and pos then
  // reaches 5, past the size of 4.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return errno;
    pos = next + 1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

uint32_t storeErrnoToWin32(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case ENOSPC:
    case EDQUOT: return 112;
    case EEXIST: return 183;
    case ENAMETOOLONG: return 206;
    // Takes the rest, including the EINVAL and EFBIG that readSmallFile returns.
    default: return 13;
  }
}

bool parseRecord(std::string_view text, RecordFields& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' separates, so "bin=/x a=b" has the value "/x a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    if (line.find('\0') != std::string_view::npos) return false;
    out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return true;
}

std::string formatRecord(const RecordFields& fields) {
  std::string text;
  for (const auto& [k, v] : fields) {
    text += k;
    text += '=';
    text += v;
    text += '\n';
  }
  return text;
}

bool isStorableValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

const std::string* findField(const RecordFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

bool fieldU32(const RecordFields& fields, std::string_view key, uint32_t& out) {
  const std::string* v = findField(fields, key);
  if (!v || v->empty()) return false;
  uint32_t value = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), value);
  // Parsing must use up the whole value: "12x" stops early, "-1" does not start, and "4294967296"
  // is out of range.
  if (ec != std::errc() || p != v->data() + v->size()) return false;
  out = value;
  return true;
}

}  // namespace platform
