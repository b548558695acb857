// Indexing a folder into a torrent image: the library's own entry point behind the creation
// exports (creation_exports.h, whose contract applies), with the settings the exports fix.
// Thread-safety: as the exports.
#pragma once

#include <cstdint>
#include <string>

#include "swarmelcore/base/fs_progress.h"

namespace swarmel {

struct CreateRequest {
  std::string folder;
  std::string container_ext = ".tor";
  std::string raw_ext = ".fpt";
  uint64_t resource_id = 0;
  uint64_t time = 0;
  unsigned threads = 0;  // readers and hashers; 0 = one per core
};

uint32_t create_torrent(const CreateRequest& request, uint8_t content_id_out[16], fs_progress* progress);

}  // namespace swarmel
