/*
 * Saves one image in two states: as a container while marked empty, then raw once marked complete.
 * The first failed save is logged and its code returned.
 */
#include "swarmelcore/seal_image.h"

#include "swarmelcore/log_error.h"
#include "swarmelcore/torrent_format.h"
#include "swarmelcore/torrent_image.h"

namespace swarmel {

uint32_t seal_folder_image(const TagPath& tag, ctorrent& t, std::string_view container_ext, std::string_view raw_ext) {
  t.mark_empty();
  content_digest(t.image());
  const std::string tor = tag.with(container_ext);
  if (uint32_t rc = save_container(tor, t.image())) {
    log_error(rc, "save", tor);
    return rc;
  }
  // Changes the same image in place, so it must come after the container save, which needs the
  // empty state.
  t.mark_complete();
  const std::string fpt = tag.with(raw_ext);
  if (uint32_t rc = save_raw_image(fpt, t.image())) {
    log_error(rc, "save", fpt);
    return rc;
  }
  return 0;
}

}  // namespace swarmel
