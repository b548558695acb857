// DownloadThread: the engine's download thread. Until attach() gives it its context it records
// what arrives (QueueThread); attached, a DownloadCore (transfer/download_core.h) handles the
// queue messages and completions, runs the bandwidth pass and maintenance tick after each wait,
// and at the exit closes every connection, drains the port and closes every folder.
// StoreDownloadFolders is the folder store as the download thread looks folders up and sets
// their status.
//
// Thread-safety: attach before the thread starts; counters() from any thread once attached;
// the rest as QueueThread.
#pragma once

#include <memory>

#include "swarmelsrv/store/folder_store.h"
#include "swarmelsrv/threads/queue_thread.h"
#include "swarmelsrv/transfer/download_core.h"

namespace swarmelsrv {

class StoreDownloadFolders final : public DownloadFolders {
 public:
  explicit StoreDownloadFolders(FolderStore& store) : store_(store) {}
  bool lookup(const uint8_t* content_id, FolderFacts& out) override;
  uint32_t set_status(const uint8_t* content_id, uint32_t value) override;

 private:
  FolderStore& store_;
};

class DownloadThread final : public QueueThread {
 public:
  DownloadThread(const LiveLogTarget& target, uint32_t wait_ms, uint32_t probe_wait_ms)
      : QueueThread(target, Shape{"download", kDownloadWakeKey, QueueMessage::kBytes, wait_ms, probe_wait_ms}) {}
  ~DownloadThread() override;

  // The core's context; its log sink is this thread's live-log channel unless one is given.
  void attach(DownloadContext context);
  bool attached() const { return core_ != nullptr; }
  const DownloadCore::Counters* counters() const { return core_ ? &core_->counters() : nullptr; }

 protected:
  uint32_t handle_message(QueueMessage& message, bool synchronous) override;
  void handle_completion(const platform::Completion& completion) override;
  void entries_handled() override;
  void exit() override;

 private:
  std::unique_ptr<DownloadCore> core_;
};

}  // namespace swarmelsrv
