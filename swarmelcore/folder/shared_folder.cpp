/*
 * Maps a folder's image into memory and holds the descriptors behind it while the folder is open.
 * Opening settles any interrupted seal, checks type and size, takes the lock, and validates the
 * mapped bytes before the header and file table pointers are set. Failures after the seal step
 * pass through close(), which copes with a half-built state. The sector and path lookups read the
 * file table, so they need a successful open. Only the user list has its own lock here.
 */
#include "swarmelcore/folder/shared_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/base/file_lock.h"
#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/folder_files.h"
#include "swarmelcore/image/seal_image.h"
#include "enginecommon/tag_path.h"

using namespace swarmel;

namespace {

// The image path, counted as the system it comes from counts it (with its 4-character long-path
// prefix), may not exceed this.
constexpr size_t kMaxImagePathUnits = 259;
constexpr size_t kLongPathPrefixUnits = 4;
constexpr uint64_t kViewGranularity = 65536;

}  // namespace

// Binary search for the last record whose first sector is at or below k, which relies on first
// sectors ascending. With first sectors 0, 9, 12 and k = 10, mid 1 moves lo to 1, mid 2 moves hi
// to 2, and the answer is 1.
uint32_t shared_folder::file_of_sector(uint32_t k) const {
  uint32_t lo = 0, hi = file_count();  // the answer lies in [lo, hi)
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (file_first_sector(mid) <= k) lo = mid; else hi = mid;
  }
  return lo;
}

std::string shared_folder::file_path(uint64_t i) const {
  ctorrent::vfile f(file_record(i));
  return relative_file_path(f.folder(), f.name());
}

uint32_t shared_folder::open(const uint8_t id[16], const std::string& folder, const std::string& state_file,
                             bool writable) {
  TagPath tag;
  if (uint32_t rc = TagPath::create(folder, tag)) return rc;
  const std::string image_path = tag.with(".fpt");
  // The longest path that passes has 255 UTF-16 units, as 255 + 4 = 259.
  if (platform::utf8ToUtf16(image_path).size() + kLongPathPrefixUnits > kMaxImagePathUnits)
    return platform::kErrorPathNotFound;
  root_ = tag.root();
  writable_ = writable;
  // A seal cut short between its two files is finished or undone before the image is trusted.
  if (uint32_t rc = settle_interrupted_seal(tag)) return rc;

  uint32_t rc = 0;
  auto fail = [&](uint32_t code) {
    close();
    return code;
  };
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the S_ISREG test below then
  // refuses it.
  image_fd_ = ::open(image_path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (image_fd_ < 0) return fail(platform::errnoToWin32ForPath(errno, image_path));
  struct stat st {};
  if (::fstat(image_fd_, &st) != 0) return fail(platform::errnoToWin32(errno));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || size == 0 || size > kMaxImageBytes) return fail(platform::kErrorInvalidIndex);
  // Writers of a folder's ".fpt" replace it only when they can lock it exclusively.
  if ((rc = swarmel::lock_now(image_fd_, false)) != 0) return fail(rc);
  if ((rc = open_folder_root(root_, &root_fd_)) != 0) return fail(rc);

  const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* whole = ::mmap(nullptr, size, prot, MAP_SHARED, image_fd_, 0);
  if (whole == MAP_FAILED) return fail(platform::errnoToWin32(errno));
  view_ = static_cast<uint8_t*>(whole);
  view_length_ = size;
  auto files = validate_torrent_image(view_, size);
  if (!files || std::memcmp(view_, id, 16) != 0) return fail(platform::kErrorInvalidIndex);

  if (writable) {
    header_ = view_;
    file_table_ = view_ + *files;
    if (!state_file.empty()) {
      state_path_ = state_file;
      // Without O_TRUNC, an existing state file keeps its contents.
      state_writer_ = ::open(state_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
      if (state_writer_ < 0) return fail(platform::errnoToWin32ForPath(errno, state_file));
      if ((rc = swarmel::lock_now(state_writer_, true)) != 0) return fail(rc);
      state_reader_ = ::open(state_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (state_reader_ < 0) return fail(platform::errnoToWin32ForPath(errno, state_file));
    }
    return 0;
  }
  // Read-only: only the header and the file records are used from now on.
  std::memcpy(header_copy_, view_, kImageHeaderSize);
  header_ = header_copy_;
  ::munmap(view_, view_length_);
  // Cleared so that close() does not unmap the old range again if the next mmap fails.
  view_ = nullptr;
  // mmap needs a page-aligned offset, so the view starts below the table: a table at 70000 gives
  // from = 65536, and the table lies 4464 bytes into the view.
  const uint64_t from = *files / kViewGranularity * kViewGranularity;
  whole = ::mmap(nullptr, size - from, PROT_READ, MAP_SHARED, image_fd_, static_cast<off_t>(from));
  if (whole == MAP_FAILED) return fail(platform::errnoToWin32(errno));
  view_ = static_cast<uint8_t*>(whole);
  view_length_ = size - from;
  file_table_ = view_ + (*files - from);
  ::madvise(view_, view_length_, MADV_RANDOM);
  return 0;
}

uint32_t shared_folder::attach(shared_folder_user* u) {
  std::lock_guard<std::mutex> hold(users_lock_);
  try {
    users_.push_back(u);
  } catch (const std::bad_alloc&) {
    return platform::kErrorOutOfMemory;
  }
  return 0;
}

// Does nothing for a user that close() has already taken off the list.
void shared_folder::detach(shared_folder_user* u) {
  std::lock_guard<std::mutex> hold(users_lock_);
  users_.erase(std::remove(users_.begin(), users_.end(), u), users_.end());
}

void shared_folder::close() {
  std::vector<shared_folder_user*> users;
  {
    std::lock_guard<std::mutex> hold(users_lock_);
    // Taken out under the lock but called without it, so a user may call detach() from its
    // callback without deadlocking.
    users.swap(users_);
  }
  for (shared_folder_user* u : users) u->shared_folder_released();
  if (view_ != nullptr) ::munmap(view_, view_length_);
  view_ = nullptr;
  file_table_ = nullptr;
  // Points back at the member copy, because after a writable open header_ pointed into the mapping
  // just removed.
  header_ = header_copy_;
  for (int* fd : {&state_reader_, &state_writer_, &root_fd_, &image_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}
