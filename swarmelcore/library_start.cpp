#include "swarmelcore/library_start.h"

#include "enginecommon/engine_log_name.h"
#include "enginecommon/log_writer.h"
#include "swarmelcore/base/library_pools.h"
#include "swarmelcore/folder/folder_map.h"

namespace {
// Set up at load in this order; teardown runs in reverse at unload.
[[maybe_unused]] const bool kLoaded =
    (library_log(), library_folder_map(), library_block_pool(), library_random(), true);
}  // namespace

int fs_start_up() {
  engine_log_location where = locate_engine_log(reinterpret_cast<const void*>(&fs_start_up));
  library_log().open(where.path);
  log_printf(0, "%s start.\r\n", where.name.c_str());
  return 0;
}

int fs_clean_up() {
  library_folder_map().release_all();
  log_printf(0, "swarmelcore exit.\r\n");
  library_log().close();
  return 0;
}
