/*
 * Turns the exported calls into operations on folder_map and qmfolder. An open takes a count on
 * the shared state and then builds one caller's object on it; a close undoes this in the opposite
 * order. Range buffers handed out by the object come back here to return to the block pool.
 */
#include "swarmelcore/folder/open_folder_exports.h"

#include <string>

#include "enginecommon/log_writer.h"
#include "enginecommon/md5.h"
#include "platform/win_error.h"
#include "swarmelcore/base/library_pools.h"
#include "swarmelcore/folder/folder_map.h"
#include "swarmelcore/folder/qmfolder.h"

namespace {

void log_open_failure(uint32_t rc, const char* folder, const uint8_t id[16]) {
  log_printf(0, "error(%u): fs_open_folder(%s%s).\r\n", rc, folder != nullptr ? folder : "", md5_hex(id).c_str());
}

}  // namespace

FS_EXPORT uint32_t fs_open_folder(const uint8_t id[16], const char* folder, const char* state_file, int write_behind,
                                  int writable, IFolder** out) {
  *out = nullptr;
  if (write_behind != 0 && writable == 0) {
    log_open_failure(platform::kErrorInvalidParameter, folder, id);
    return platform::kErrorInvalidParameter;
  }
  shared_folder* shared = nullptr;
  uint32_t rc = library_folder_map().acquire(id, folder != nullptr ? folder : "",
                                             state_file != nullptr ? state_file : "", writable != 0, &shared);
  if (rc != 0) {
    // 110 goes to callers that waited on another opener's failed open; that opener logs the cause
    // itself.
    if (rc != platform::kErrorOpenFailed) log_open_failure(rc, folder, id);
    return rc;
  }
  qmfolder* q = nullptr;
  if ((rc = qmfolder::create(shared, write_behind != 0, &q)) != 0) {
    // acquire already raised the count; without this the folder would stay in use.
    library_folder_map().release(shared);
    log_open_failure(rc, folder, id);
    return rc;
  }
  *out = q;
  return 0;
}

FS_EXPORT uint32_t fs_close_folder(IFolder* folder) {
  if (folder == nullptr) return 0;
  auto* q = static_cast<qmfolder*>(folder);
  // Read before the delete, with release after it: the destructor still drains the writer and
  // detaches from the state that release may close.
  shared_folder* shared = q->shared();
  delete q;
  // Null when fs_clean_up released the folder under this object already.
  return shared != nullptr ? library_folder_map().release(shared) : 0;
}

FS_EXPORT uint32_t fs_release_folder_range(folder_range* r) {
  if (r->buffer != nullptr) library_block_pool().free(r->buffer, r->size_class);
  r->buffer = nullptr;
  return 0;
}

FS_EXPORT uint32_t fs_folder_in_use(const uint8_t id[16]) { return library_folder_map().in_use(id); }
