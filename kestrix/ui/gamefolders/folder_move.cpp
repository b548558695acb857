/*
 * Moves a game folder by rename when source and target share a device, otherwise by copying the
 * tree, flushing it and deleting the source. Paths become a disk folder plus components, which are
 * opened one at a time relative to the previous descriptor, so a link on the way is refused.
 * MoveGameFolder runs the steps, while TreeCopy keeps the progress, copy method and buffer of one
 * move. Until the copy is complete and flushed, a failure or cancel removes the target side; after
 * that point only the source is deleted.
 */
#include "kestrix/ui/gamefolders/folder_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix/catalogue/sync/folder_tree_delete.h"
#include "kestrix/common/log.h"
#include "kestrix/common/log_text.h"
#include "kestrix/common/wide_text.h"
#include "platform/unique_fd.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {

using Fd = platform::UniqueFd;

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Code 0 means success, so the empty value returned as {} is the good result.
struct Failure {
  uint32_t code = 0;
  std::string message;
};

Failure Fail(uint32_t code, std::string message) { return {code, std::move(message)}; }
Failure FromErrno(int err, const std::string& what) {
  return {err == ENOENT ? platform::kErrorPathNotFound : platform::errnoToWin32(err), what + ": " + std::strerror(err)};
}

// The components below the drive letter ('\' and '/' separate, "." and empty ones dropped); the
// path was validated by the translation.
std::vector<std::string> ComponentsOf(std::string_view windowsPath) {
  // "D:\mydepot\8006\" gives "mydepot" and "8006": the drive letter and colon are skipped, and the
  // closing separator leaves an empty part that is dropped. The text must have at least two
  // characters, or substr throws.
  std::vector<std::string> parts;
  std::string part;
  for (char c : windowsPath.substr(2)) {
    if (c == '\\' || c == '/') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && part != ".") parts.push_back(part);
  return parts;
}

struct Place {
  std::string windows;
  std::string root;  // the disk's folder
  std::vector<std::string> parts;
};

Failure Resolve(const std::u16string& path, const platform::DriveMap& drives, Place& place) {
  // Stored before anything can fail, because Done logs it for failed moves too.
  place.windows = WideToUtf8(path);
  const platform::DriveMap::Translation local = drives.toLocal(place.windows);
  if (local.error != 0) return Fail(local.error, local.message);
  place.parts = ComponentsOf(place.windows);
  // Refusing a bare drive also guarantees at least one part, which the caller relies on when it
  // uses parts.size() - 1 and parts.back().
  if (place.parts.empty()) return Fail(platform::kErrorAccessDenied, "a game disk itself");
  place.root = *drives.folderOf(place.windows[0]);
  return {};
}

// Opens the folders of `parts` below the disk, none of them a link. With `create`, missing ones
// are made and recorded (outermost first). Returns the innermost folder or a failure.
Failure OpenBelow(const Place& place, size_t count, bool create, Fd& out, std::vector<std::string>* created) {
  // Opened without O_NOFOLLOW: the disk's own folder may be a link, while the components below it
  // may not.
  Fd dir(::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return FromErrno(errno, "open " + place.root);
  std::string local = place.root;
  for (size_t i = 0; i < count; ++i) {
    local += "/" + place.parts[i];
    Fd next(::openat(dir.get(), place.parts[i].c_str(), kDirFlags));
    if (!next.ok() && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), place.parts[i].c_str(), 0755) != 0) return FromErrno(errno, "make " + local);
      // Recorded before the new folder is opened, so that the caller can remove it even when that
      // open fails.
      created->push_back(local);
      next = Fd(::openat(dir.get(), place.parts[i].c_str(), kDirFlags));
    }
    if (!next.ok()) {
      // Saved first, since building the message may change errno.
      const int err = errno;
      if (err == ELOOP || err == ENOTDIR) return Fail(platform::kErrorAccessDenied, local + ": a link or file on the way");
      return FromErrno(err, "open " + local);
    }
    dir = std::move(next);
  }
  out = std::move(dir);
  return {};
}

std::vector<std::string> ListNames(int dir) {
  std::vector<std::string> names;
  // closedir also closes the descriptor given to fdopendir, so a duplicate is used and the
  // caller's own stays open for its later calls.
  const int listFd = ::dup(dir);
  if (listFd < 0) return names;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return names;
  }
  // The duplicate shares the folder's read position, which an earlier listing left at its end.
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

class TreeCopy {
 public:
  // The options are kept by reference and must outlive this object.
  TreeCopy(const FolderMoveOptions& options) : options_(options) {}

  // Collects the totals for the progress reports. Folders are not counted, and entries that cannot
  // be examined are skipped here, since CopyContents reports them as failures. A folder holding a
  // 5-byte file, a link and an empty subfolder gives filesTotal 2 and bytesTotal 5.
  void Count(int dir) {
    for (const std::string& name : ListNames(dir)) {
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        Fd sub(::openat(dir, name.c_str(), kDirFlags));
        if (sub.ok()) Count(sub.get());
      } else {
        ++progress_.filesTotal;
        if (S_ISREG(st.st_mode)) progress_.bytesTotal += uint64_t(st.st_size);
      }
    }
  }

  // Recurses through CopyFolder and stops at the first failure or cancel, leaving what is already
  // copied for MoveGameFolder to remove. The text in where serves messages only; the work goes
  // through the descriptors.
  Failure CopyContents(int from, int to, const std::string& where) {
    for (const std::string& name : ListNames(from)) {
      if (Cancelled()) return Cancel();
      const std::string path = where + "/" + name;
      struct stat st {};
      if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FromErrno(errno, "stat " + path);
      Failure f;
      if (S_ISDIR(st.st_mode)) {
        f = CopyFolder(from, to, name, st, path);
      } else if (S_ISREG(st.st_mode)) {
        f = CopyFile(from, to, name, st, path);
      } else if (S_ISLNK(st.st_mode)) {
        f = CopyLink(from, to, name, st, path);
      } else {
        f = Fail(platform::kErrorNotSupported, path + ": neither folder, file nor link");
      }
      if (f.code != 0) return f;
    }
    return {};
  }

  // Permission bits and times of a folder are set once its entries are in.
  static Failure FinishFolder(int fd, const struct stat& st, const std::string& path) {
    // Doing this last matters: adding entries would change the folder's modification time again,
    // and a source mode without write permission would block creating them.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(fd, st.st_mode & 07777) != 0 || ::futimens(fd, times) != 0) return FromErrno(errno, "set " + path);
    return {};
  }

  // Relaxed order is enough because the flag is just polled and no other data is read on the
  // strength of it.
  bool Cancelled() const { return options_.cancel && options_.cancel->load(std::memory_order_relaxed); }
  static Failure Cancel() { return Fail(platform::kErrorCancelled, "cancelled"); }

 private:
  Failure CopyFolder(int from, int to, const std::string& name, const struct stat& st, const std::string& path) {
    Fd src(::openat(from, name.c_str(), kDirFlags));
    if (!src.ok()) return FromErrno(errno, "open " + path);
    // Owner-only access for now, so that the entries can be created whatever the source's mode is;
    // FinishFolder sets the real bits.
    if (::mkdirat(to, name.c_str(), 0700) != 0) return FromErrno(errno, "make copy of " + path);
    Fd dst(::openat(to, name.c_str(), kDirFlags));
    if (!dst.ok()) return FromErrno(errno, "open copy of " + path);
    Failure f = CopyContents(src.get(), dst.get(), path);
    if (f.code != 0) return f;
    return FinishFolder(dst.get(), st, path);
  }

  Failure CopyFile(int from, int to, const std::string& name, const struct stat& st, const std::string& path) {
    Fd src(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.ok()) return FromErrno(errno, "open " + path);
    // O_EXCL makes an existing name an error instead of overwriting it, and 0600 keeps the
    // unfinished copy private until its mode is set below.
    Fd dst(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.ok()) return FromErrno(errno, "make copy of " + path);
    for (;;) {
      if (Cancelled()) return Cancel();
      const ssize_t n = CopyChunk(src.get(), dst.get());
      if (n < 0) return FromErrno(errno, "copy " + path);
      // Zero bytes means the end of the source. The loop does not rely on the size from stat, so a
      // file that changed length is copied as it reads now.
      if (n == 0) break;
      progress_.bytesDone += uint64_t(n);
      Report();
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(dst.get(), st.st_mode & 07777) != 0 || ::futimens(dst.get(), times) != 0)
      return FromErrno(errno, "set " + path);
    ++progress_.filesDone;
    // Reported again after the last chunk because filesDone has changed; for an empty file this is
    // the only report.
    Report();
    return {};
  }

  Failure CopyLink(int from, int to, const std::string& name, const struct stat& st, const std::string& path) {
    // The size of a link is the length of its target, and PATH_MAX stands in when it is given as
    // 0. The extra byte holds the terminator and exposes a target that grew: for 10 characters the
    // buffer has 11 bytes, so a result of 10 fits and 11 is refused as too long.
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size()) return FromErrno(n < 0 ? errno : ENAMETOOLONG, "read link " + path);
    target[size_t(n)] = 0;
    // The target text is copied unchanged, so a relative link is resolved from its new place.
    if (::symlinkat(target.data(), to, name.c_str()) != 0) return FromErrno(errno, "make link " + path);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(to, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    ++progress_.filesDone;
    Report();
    return {};
  }

  // One chunk through the kernel (copy_file_range, else sendfile), or read and write when
  // neither takes these two files.
  ssize_t CopyChunk(int in, int out) {
    const size_t chunk = options_.chunkBytes ? options_.chunkBytes : size_t(1) << 20;
    // The method only moves forward, from Range to SendFile to ReadWrite, and stays for the
    // remaining files, so an unsupported call is not retried for each chunk. The calls use the
    // descriptors' own positions, so a later method continues where the earlier one stopped.
    if (mode_ == Mode::Range) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
      if (n >= 0 || !Unsupported(errno)) return n;
      mode_ = Mode::SendFile;
    }
    if (mode_ == Mode::SendFile) {
      const ssize_t n = ::sendfile(out, in, nullptr, chunk);
      if (n >= 0 || !Unsupported(errno)) return n;
      mode_ = Mode::ReadWrite;
    }
    // Allocated on the first fallback to read and write, and limited to 1 MiB even when chunkBytes
    // is larger.
    if (buffer_.empty()) buffer_.resize(std::min(chunk, size_t(1) << 20));
    const ssize_t got = ::read(in, buffer_.data(), buffer_.size());
    if (got <= 0) return got;
    // write may take fewer bytes than offered, so the rest is offered again until the whole block
    // is out.
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::write(out, buffer_.data() + put, size_t(got - put));
      if (n < 0) return n;
      put += n;
    }
    return got;
  }
  // These errors mean the call cannot serve this pair of files, so the next method is tried.
  // Others, such as a full disk, end the copy.
  static bool Unsupported(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
  }

  void Report() {
    if (options_.progress) options_.progress(progress_);
  }

  enum class Mode { Range, SendFile, ReadWrite };
  const FolderMoveOptions& options_;
  FolderMoveProgress progress_;
  Mode mode_ = Mode::Range;
  std::vector<char> buffer_;
};

// Removes the folders made for the target, innermost first; each only when empty.
void RemoveMade(const std::vector<std::string>& created) {
  // The list is outermost first, so it is walked backwards. rmdir refuses a folder that is not
  // empty, so one that someone else has used meanwhile stays, and so do its parents.
  for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

FolderMoveResult Done(const Place& from, const Place& to, Failure f, bool renamed = false) {
  if (f.code != 0 && f.code != platform::kErrorCancelled)
    kxlog()->error("move game folder {} to {} fail: {} ({})", LogSafeText(from.windows), LogSafeText(to.windows),
                   LogSafeText(f.message), f.code);
  else if (f.code == platform::kErrorCancelled)
    kxlog()->info("move game folder {} to {} cancelled", LogSafeText(from.windows), LogSafeText(to.windows));
  return {f.code, renamed, std::move(f.message)};
}

}  // namespace

FolderMoveResult MoveGameFolder(const std::u16string& fromPath, const std::u16string& toPath,
                                const platform::DriveMap& drives, const FolderMoveOptions& options) {
  Place from, to;
  // Set ahead of Resolve: when the source already fails, the target is not resolved, but the log
  // line still names it.
  to.windows = WideToUtf8(toPath);
  Failure f = Resolve(fromPath, drives, from);
  if (f.code == 0) f = Resolve(toPath, drives, to);
  if (f.code != 0) return Done(from, to, std::move(f));

  Fd fromParent;
  // Stops at the parent, because the leaf is examined and renamed by name. For a folder directly
  // below the disk the count is 0 and the parent is the disk's folder.
  f = OpenBelow(from, from.parts.size() - 1, false, fromParent, nullptr);
  if (f.code != 0) return Done(from, to, std::move(f));
  struct stat source {};
  if (::fstatat(fromParent.get(), from.parts.back().c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0)
    return Done(from, to, FromErrno(errno, "the game folder"));
  if (!S_ISDIR(source.st_mode)) return Done(from, to, Fail(platform::kErrorAccessDenied, "the game folder is no folder"));

  std::vector<std::string> created;
  Fd toParent;
  f = OpenBelow(to, to.parts.size() - 1, true, toParent, &created);
  if (f.code != 0) {
    RemoveMade(created);
    return Done(from, to, std::move(f));
  }
  const std::string& leaf = to.parts.back();
  struct stat target {};
  // A stat error other than "not found" also counts as existing. The check is needed before the
  // rename, which would silently replace an empty folder at the target.
  if (::fstatat(toParent.get(), leaf.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    RemoveMade(created);
    return Done(from, to, Fail(platform::kErrorAlreadyExists, "the target exists"));
  }

  struct stat parentStat {};
  ::fstat(toParent.get(), &parentStat);
  if (parentStat.st_dev == source.st_dev) {
    if (::renameat(fromParent.get(), from.parts.back().c_str(), toParent.get(), leaf.c_str()) == 0)
      return Done(from, to, {}, true);
    // Even with equal device numbers the rename can be refused with EXDEV, for instance between
    // two mounts of one file system; the copy below then takes over.
    if (errno != EXDEV) {
      f = FromErrno(errno, "rename");
      RemoveMade(created);
      return Done(from, to, std::move(f));
    }
  }

  TreeCopy copy(options);
  // Opened before the target is made, so a source that cannot be read leaves just the new parent
  // folders to remove.
  Fd src(::openat(fromParent.get(), from.parts.back().c_str(), kDirFlags));
  if (!src.ok()) {
    f = FromErrno(errno, "open the game folder");
    RemoveMade(created);
    return Done(from, to, std::move(f));
  }
  copy.Count(src.get());
  // Tells whether the target folder is this move's own. If mkdirat fails because another process
  // made the folder since the check, the clean-up must not delete it.
  bool made = false;
  if (::mkdirat(toParent.get(), leaf.c_str(), 0700) != 0) {
    f = FromErrno(errno, "make the target");
  } else {
    made = true;
    Fd dst(::openat(toParent.get(), leaf.c_str(), kDirFlags));
    if (!dst.ok()) {
      f = FromErrno(errno, "open the target");
    } else {
      f = copy.CopyContents(src.get(), dst.get(), from.windows);
      if (f.code == 0) f = TreeCopy::FinishFolder(dst.get(), source, from.windows);
      // The source is deleted next, so the copied data must be on the disk first; otherwise a
      // power failure could lose both.
      if (f.code == 0 && ::syncfs(dst.get()) != 0) f = FromErrno(errno, "flush the target");
      // The last look at the cancel flag. Once the source starts to go, cancelling has no effect.
      if (f.code == 0 && copy.Cancelled()) f = TreeCopy::Cancel();
    }
  }
  if (f.code != 0) {
    if (made) {
      // The partial copy goes before the parents, since RemoveMade can remove only empty folders.
      const uint32_t left = DeleteFolderTree(Utf8ToWide(to.windows), drives);
      if (left != 0) kxlog()->error("partial copy {} not removed ({})", LogSafeText(to.windows), left);
    }
    RemoveMade(created);
    return Done(from, to, std::move(f));
  }
  // The whole game is at the target now: from here on the source only goes.
  const uint32_t left = DeleteFolderTree(Utf8ToWide(from.windows), drives);
  // Leftovers of the source give just a warning and the result stays success, because the complete
  // game is already at the target.
  if (left != 0) kxlog()->warn("moved game folder {}: the old folder stays in part ({})", LogSafeText(from.windows), left);
  kxlog()->info("moved game folder {} to {} by copy", LogSafeText(from.windows), LogSafeText(to.windows));
  return Done(from, to, {});
}

}  // namespace kestrix
