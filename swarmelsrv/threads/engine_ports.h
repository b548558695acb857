// EnginePorts: the folder store's message ports (store/store_outlets.h) over the engine's
// download and server threads: a download message goes synchronously or not as its word at 4
// says; the release request always synchronously.
//
// Thread-safety: any thread (the threads' post rules apply).
#pragma once

#include "swarmelsrv/store/store_outlets.h"
#include "swarmelsrv/threads/queue_thread.h"

namespace swarmelsrv {

class EnginePorts final : public MessagePorts {
 public:
  EnginePorts(QueueThread& download, QueueThread& server) : download_(download), server_(server) {}
  uint32_t post_download(QueueMessage& message) override {
    return message.synchronous() ? download_.post_sync(message) : download_.post_async(message);
  }
  uint32_t post_release(QueueMessage& message) override { return server_.post_sync(message); }

 private:
  QueueThread& download_;
  QueueThread& server_;
};

}  // namespace swarmelsrv
