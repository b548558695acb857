// Telling the loss of the transfer service a download works with. The client library restarts a
// lost service on the next call without telling its host, and the new service's logs start
// anew, so the host's own log is the only place where the loss, and what the lost service was
// doing, can still be read.
//
// Contract:
//  - EngineWatch::Start(): remembers the process of the running service (0: none is known).
//  - EngineWatch::Check(): nullopt while the remembered process still is the service's, and
//    while none was known (the current one is then remembered). When another process, or none,
//    now runs the service: the loss {remembered pid, current pid or 0}, and the current process
//    is remembered, so one loss is told once (the restart that follows it is no second loss).
//  - EngineLossLine(loss, state): one line naming the lost process, the one that runs now (or
//    none), the folder (game id and folder on this machine) and the last state the task saw:
//    the folder status from the service (its name beside the number; "none" before the first),
//    the bytes transferred of the total, the rate and the connections.
//  - The service's process id comes from the service manager (kEngineServiceName);
//    SetEngineProcessQueryForTest replaces that query ({}: the real one again).
//
// Thread-safety: an EngineWatch belongs to one task thread. The query seam is set before the
// task threads run.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kcore {

struct EngineLoss {
  uint32_t lostPid = 0;
  uint32_t nowPid = 0;  // 0: no service runs now
};

struct EngineLastState {
  uint32_t gameId = 0;
  std::string folder;                   // the download folder on this machine
  std::optional<uint32_t> folderStatus;  // the status word's low nibble, once one was read
  int64_t bytesTransferred = 0;
  int64_t totalBytes = 0;
  uint32_t speed = 0;
  uint32_t connections = 0;
};

class EngineWatch {
 public:
  void Start();
  std::optional<EngineLoss> Check();

 private:
  uint32_t pid_ = 0;
};

std::string EngineLossLine(const EngineLoss& loss, const EngineLastState& state);

using EngineProcessQuery = std::function<uint32_t()>;
void SetEngineProcessQueryForTest(EngineProcessQuery query);

}  // namespace kcore
