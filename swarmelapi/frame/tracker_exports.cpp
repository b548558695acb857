// Entry points 8 and 9: the direct tracker queries, with the node id and the reply wait of the
// initialised library (node id 0 before corvane_initialize_ex).
#include "enginecommon/tracker_header.h"
#include "platform/win_error.h"
#include "swarmelapi/frame/api_timing.h"
#include "swarmelapi/config/library_state.h"
#include "swarmelapi/swarmelapi.h"
#include "swarmelapi/tracker/tracker_query.h"

namespace {

// Shared body of both queries. The outputs are cleared before the arguments are checked, so a
// refused call still leaves 0 in whichever of them was given.
int run(const char* host, const char* service, uint16_t type, const corvane_id* folder_id, uint32_t* first,
        uint32_t* second) {
  if (first) *first = 0;
  if (second) *second = 0;
  // A folder id is required for the folder query alone; the totals query passes null and the
  // request keeps its default id.
  if (host == nullptr || service == nullptr || first == nullptr || second == nullptr ||
      (type == kTrackerTypeFolderPeers && folder_id == nullptr))
    return static_cast<int>(platform::kErrorInvalidParameter);
  swarmelapi::TrackerRequest request;
  request.node_id = swarmelapi::api_settings().node_id;
  request.type = type;
  if (folder_id) request.folder_id = *folder_id;
  swarmelapi::TrackerCounts counts;
  // The counts are copied out whatever the result, so after a failure the caller sees what
  // query_tracker left in them, starting from a default TrackerCounts.
  const int result = swarmelapi::query_tracker(host, service, request, swarmelapi::api_timing().tracker_wait_ms, counts);
  *first = counts.first;
  *second = counts.second;
  return result;
}

}  // namespace

int corvane_GetTotalPeersOfFolder(const char* host, const char* service, const corvane_id* folder_id,
                                  uint32_t* first, uint32_t* second) {
  return run(host, service, kTrackerTypeFolderPeers, folder_id, first, second);
}

int corvane_GetTotalFoldersAndPeersOnTracker(const char* host, const char* service, uint32_t* folders,
                                             uint32_t* peers) {
  return run(host, service, kTrackerTypeTotals, nullptr, folders, peers);
}
