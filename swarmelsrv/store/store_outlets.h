// Where the folder store's notifications go: the download and server threads' queues and the
// tracker threads. The engine wires the store to the real threads; tests wire recorders.
//
// Contract:
//  - MessagePorts::post_download(message): hands a download queue message (queue_message.h) to
//    the download thread. An asynchronous one returns at once; a synchronous one returns after
//    the thread answered it, the answer in the message's word at 4. Returns 0, or 21 when the
//    thread has ended (the message is then answered 21 too).
//  - MessagePorts::post_release(message): the 24-byte release request to the server thread,
//    synchronous; the same results.
//  - TrackerHandOver: announce_folder(entry, record) for each tracker entry in list order when
//    a folder changed (the record is a snapshot taken under the store lock); remove_folder with
//    the ContentId when it leaves; start_tracker_threads(list) at the end of the engine start;
//    wake_all() and stop_all() in the engine stop (wake every tracker thread, then join and
//    delete them, never holding a lock while waiting for a thread).
//
// Thread-safety: the store calls these from any thread, never while it holds its lock (except
// the asynchronous "fa" posts and the announcements made while the database loads).
#pragma once

#include <cstdint>

#include "swarmelsrv/store/folder_record.h"
#include "swarmelsrv/store/queue_message.h"
#include "swarmelsrv/store/tracker_list.h"

namespace swarmelsrv {

class MessagePorts {
 public:
  virtual ~MessagePorts() = default;
  virtual uint32_t post_download(QueueMessage& message) = 0;
  virtual uint32_t post_release(QueueMessage& message) = 0;
};

class TrackerHandOver {
 public:
  virtual ~TrackerHandOver() = default;
  virtual void announce_folder(const TrackerEntry& entry, const FolderRecord& record) = 0;
  virtual void remove_folder(const uint8_t* content_id) = 0;
  virtual uint32_t start_tracker_threads(const TrackerList& list) = 0;
  virtual void wake_all() = 0;
  virtual void stop_all() = 0;
};

}  // namespace swarmelsrv
