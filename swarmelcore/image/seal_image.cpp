#include "swarmelcore/image/seal_image.h"

#include <sys/stat.h>

#include "swarmelcore/base/log_error.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"

namespace swarmel {
namespace {

// A tag file left read-only (copied in, or by a user) would pass its mode on to the file that
// replaces it, and a read-only ".fpt" cannot be mapped for writing when the folder is opened
// again: each tag file gets normal attributes before it is replaced. Only a regular file is
// touched (a link planted in its place is not followed); a failure here shows in the write
// that follows, or not at all.
void reset_before_replace(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) reset_windows_attributes(path);
}

}  // namespace

uint32_t seal_folder_image(const TagPath& tag, ctorrent& t, std::string_view container_ext, std::string_view raw_ext) {
  // Nothing is written while the folder is open: its container and raw image stay a pair.
  const std::string fpt = tag.with(raw_ext);
  RawImageHold hold;
  if (uint32_t rc = hold.take(fpt)) {
    log_error(rc, "save", fpt);
    return rc;
  }
  t.mark_empty();
  content_digest(t.image());
  const std::string tor = tag.with(container_ext);
  reset_before_replace(tor);
  if (uint32_t rc = save_container(tor, t.image())) {
    log_error(rc, "save", tor);
    return rc;
  }
  t.mark_complete();
  reset_before_replace(fpt);
  if (uint32_t rc = save_raw_image(fpt, t.image(), &hold)) {
    log_error(rc, "save", fpt);
    return rc;
  }
  return 0;
}

}  // namespace swarmel
