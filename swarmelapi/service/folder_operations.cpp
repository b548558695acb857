// The operations of the interface object that forward one call of the service inside the call
// guard, and the transfer statistics.
#include <cstring>

#include "platform/win_error.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/service_connection.h"

namespace swarmelapi {

namespace {
constexpr int kNullArgument = static_cast<int>(platform::kErrorInvalidParameter);
// GetDownloadProgress copies this record byte for byte in both directions, so a size change on one
// side has to stop the build. Equal sizes do not prove equal layout: the order of the fields must
// be kept in step by hand.
static_assert(sizeof(corvane_download_progress) == sizeof(swarmelrpc::DownloadProgress));
}  // namespace

// The result is a copy held by value, so callers can keep it in a local and pass the same address
// again when the guard repeats a call.
swarmelrpc::Guid guid_of(const corvane_id& id) {
  swarmelrpc::Guid g;
  std::memcpy(g.bytes, id.bytes, sizeof g.bytes);
  return g;
}

int corvane_class::BeginFolderDownload(const corvane_id* folder_id, uint64_t total_bytes, uint64_t bytes_to_update,
                                       uint32_t comparing_mode) {
  if (folder_id == nullptr) return kNullArgument;
  const swarmelrpc::Guid id = guid_of(*folder_id);
  // The lambda may run twice, before and after a reconnect. Capturing by reference works because
  // call_guard returns only when the last run is over, while id and the arguments are still alive.
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) {
    return s.BeginFolderDownload(&id, total_bytes, bytes_to_update, comparing_mode);
  });
}

int corvane_class::RemoveFolder(const corvane_id* folder_id) {
  if (folder_id == nullptr) return kNullArgument;
  const swarmelrpc::Guid id = guid_of(*folder_id);
  const swarmelrpc::Guid no_content{};
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.RemoveFolder(&id, nullptr, &no_content); });
}

int corvane_class::StopFolder(const corvane_id* folder_id) {
  if (folder_id == nullptr) return kNullArgument;
  const swarmelrpc::Guid id = guid_of(*folder_id);
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.StopFolder(&id); });
}

int corvane_class::RestartFolder(const corvane_id* folder_id) {
  if (folder_id == nullptr) return kNullArgument;
  const swarmelrpc::Guid id = guid_of(*folder_id);
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.RestartFolder(&id); });
}

int corvane_class::GetDownloadProgress(corvane_download_progress* progress) {
  if (progress == nullptr) return kNullArgument;
  swarmelrpc::DownloadProgress record{};
  // The record carries input as well as output, so the caller's bytes go in before the call.
  std::memcpy(&record, progress, sizeof record);
  const int rc = call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.GetDownloadProgressByContentId(&record); });
  // Only a negative result leaves the caller's record untouched. Positive codes copy back too:
  // when the guard answers 1307 the service call never ran, so the bytes written are the ones that
  // came in.
  if (rc >= 0) std::memcpy(progress, &record, sizeof record);
  return rc;
}

int corvane_class::GetFolderStatus(const corvane_id* folder_id, uint32_t* status) {
  if (folder_id == nullptr || status == nullptr) return kNullArgument;
  const swarmelrpc::Guid id = guid_of(*folder_id);
  // The service writes straight into the caller's status. If the guard refuses the call, nothing
  // is written there.
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.GetFolderStatusByFolderId(&id, status); });
}

int corvane_class::GetTransferStatistics(corvane_transfer_statistics* out) {
  if (out == nullptr) return kNullArgument;
  // Through GetConnectionInformation, so that its memory check runs here too.
  corvane_connection_information info{};
  const int rc = GetConnectionInformation(&info);
  // The copy runs whatever rc is. Because info starts zeroed, a failure before anything is filled
  // in gives the caller zeros instead of stack contents.
  std::memcpy(out, &info.statistics, sizeof *out);
  return rc;
}

int corvane_class::SetConnectionLimit(uint32_t max_receive_connections, uint32_t max_send_connections,
                                      uint32_t max_receive_rate, uint32_t max_send_rate) {
  // The values go on without a range check here. All four have the same type, so a swapped pair
  // would still compile; keep the order.
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) {
    return s.SetConnectionLimit(max_receive_connections, max_send_connections, max_receive_rate, max_send_rate);
  });
}

int corvane_class::GetLastChange(uint32_t* change) {
  if (change == nullptr) return kNullArgument;
  return call_guard(this, [&](swarmelrpc::IFolderManager& s) { return s.GetLastChange(change); });
}

}  // namespace swarmelapi
