// The commands of the local command port: one accepted frame in, at most one reply out.
//
// Contract:
//  - Handle(frame, reply) serves one complete frame whose header was accepted (gm_protocol.h)
//    and whose total length lies inside `frame`. A known command replaces `reply` with its
//    reply; an unknown one leaves it alone. A body too short for its command
//    (std::out_of_range "packageex out of range") or a reply larger than its reserved size
//    (std::overflow_error) abandons the request: what the command already placed in `reply`
//    stays (command 34 places its bare header first), nothing else of it happens. Any other
//    exception of the parts it calls is abandoned the same way, with its text logged.
//  - Counts in bodies are signed: a negative one counts as none. A count is checked against
//    the bytes left in the frame before anything is sized from it.
//  - Command 1's disk word may be missing (disk 0). A letter that is not among the configured
//    game disks ([config] disk) counts as 0 too: outside requests cannot aim downloads at
//    another drive.
//  - Command 34 starts folder deletions through `threads` and never waits for them.
//
// Thread-safety: one handler per server thread; the parts it calls take their own locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kestrix/servers/cmdserver/cmd_task_control.h"
#include "kestrix/servers/cmdserver/cmd_window_notifier.h"
#include "kestrix/servers/cmdserver/gm_delete_threads.h"

class LocalGameDb;

namespace kestrix {

class GmCommandHandler {
 public:
  struct Parts {
    std::shared_ptr<CmdTaskControl> tasks;
    std::shared_ptr<LocalGameDb> db;
    std::shared_ptr<CmdWindowNotifier> notifier;
    GmDeleteThreads* threads = nullptr;
    // The configured game disks (upper-case letters); default: [config] disk.
    std::function<std::set<char16_t>()> gameDisks;
  };

  explicit GmCommandHandler(Parts parts);

  void Handle(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply);

 private:
  void AddTasks(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply);
  void TaskIds(uint32_t command, std::vector<uint8_t>& reply);
  void TaskInfo(uint32_t command, const uint8_t* frame, size_t length, std::vector<uint8_t>& reply);
  void Burypoint(uint32_t command, std::vector<uint8_t>& reply);
  void DeleteGames(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply);
  void GameInfo(uint32_t command, std::vector<uint8_t>& reply);
  char16_t CheckedDisk(uint32_t word);

  Parts parts_;
};

}  // namespace kestrix
