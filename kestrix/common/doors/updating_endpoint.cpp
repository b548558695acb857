/*
 * Answers queries about running updates on a datagram socket, which Open binds once and
 * ServePending then empties on each call.
 */
#include "kestrix/common/doors/updating_endpoint.h"

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/doors/updating_query.h"
#include "kestrix/common/log.h"
#include "platform/win_error.h"

namespace kestrix {

uint32_t UpdatingEndpoint::Open(UpdatingEndpoint& out, const std::string& path) {
  std::string where = path;
  if (where.empty()) {
    if (const uint32_t rc = DoorPath(kUpdatingSocketFile, where)) return rc;
  }
  return DoorSocket::Bind(where, out.door_);
}

size_t UpdatingEndpoint::ServePending(const std::function<uint64_t()>& runningCount) {
  size_t sent = 0;
  door_.Drain([&](const uint8_t* data, size_t size, const platform::Datagram& from) {
    const auto request = ParseUpdatingRequest(data, size);
    // Malformed or unanswerable requests are dropped without a log line and before runningCount is
    // called.
    if (!request || !from.answerable()) return;
    // The count shrinks to a flag: 3 running tasks are reported as 1.
    const UpdatingMessage reply = EncodeUpdatingReply({0, runningCount() > 0 ? 1 : 0});
    // The return value counts datagrams, so one window and one thread request give 3 when all are
    // sent.
    const int times = request->target == UpdatingTarget::Window ? 2 : 1;
    for (int i = 0; i < times; ++i) {
      const uint32_t rc = door_.socket().reply(from, reply.data(), reply.size());
      if (rc == platform::kErrorSuccess)
        ++sent;
      else
        kxlog()->warn("answer to message 1135 not sent, error {}", rc);
    }
  });
  return sent;
}

}  // namespace kestrix
