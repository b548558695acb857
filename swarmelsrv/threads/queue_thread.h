// QueueThread: a worker that other threads post queue messages to (store/queue_message.h): the
// common frame of the download and the server thread. Their protocol handlers plug in as
// handle_message / handle_completion; without them the thread records what arrives.
//
// Contract:
//  - post_async(message): under the post lock, copies the message into a new 64-byte block and
//    posts it with this object as key and the block as overlapped pointer; the thread frees
//    the block. Returns 0, or 21 when the thread has ended (nothing posted).
//  - post_sync(message): under the post lock (so one synchronous message at a time), resets the
//    done event, puts the message in the single pending slot, posts a wake-up entry (the wake
//    key, the message size, no overlapped) and waits without limit for the answer, which the
//    thread writes into the message's word at 4. Returns 0 when the thread answered; 21 when the
//    thread had ended, or ended before answering (the word then holds 21 as well).
//  - Early posts wait: the post lock is held from construction until the run loop has its port.
//  - start (on the thread): posts a probe entry (key and size = the wake key) and reads the port
//    until that entry returns, then logs "<name> thread started." (level 2).
//  - run: while the run flag is set: waits for up to 256 entries (the loop wait), stops at once
//    when the flag is cleared, answers the pending message, then handles every entry that has
//    an overlapped pointer in order: posted blocks go to handle_message and are freed, others to
//    handle_completion.
//  - exit: marks the thread ended and answers a pending message with 21 (so no poster waits for
//    a thread that is gone), opens the post lock if the loop never did, closes the port and
//    drains what is queued (posted blocks freed unhandled), logs "<name> thread exited." (level 2) and
//    closes the live-log channel.
//  - The recording handlers (until a thread's protocol overrides them): a hook set with
//    set_handler before the start sees each message on the thread and gives the answer of a
//    synchronous one; without a hook the answer is that of an empty folder table: "fr" and the
//    release request 0x7FFFFFFF, "pg" 2 with bytes 8..39 cleared. tally() counts what arrived.
//  - A thread's protocol plugs into the loop at four points, all on the thread: loop_started
//    (before the post lock opens), entries_arrived (after each wait that returned entries or
//    timed out, once the pending message is answered, before the entries are handled),
//    entries_handled (after them) and loop_ended (after the loop, before the exit closes the
//    port). A completion the loop took but does not handle because the run flag was cleared
//    goes to completion_dropped. A posted block a protocol takes out of the port itself is
//    freed with free_block.
//
// Thread-safety: post_async, post_sync, tally and ended from any thread; set_handler before the
// thread starts; the rest on the thread itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/completion_port.h"
#include "platform/event.h"
#include "swarmelsrv/base/posting_thread.h"
#include "swarmelsrv/store/queue_message.h"

namespace swarmelsrv {

class QueueThread : public PostingThread {
 public:
  struct Shape {
    std::string name;            // "download" / "server"
    uintptr_t wake_key;          // 1704 / 1752
    uint32_t message_bytes;      // 64 / 24
    uint32_t wait_ms;            // the loop's port wait
    uint32_t probe_wait_ms;      // waits for the start-up probe entry
  };
  struct Tally {
    uint64_t folder_added = 0, folder_removed = 0, progress = 0, source_added = 0, other = 0, completions = 0;
  };
  // Returns the answer of a synchronous message (ignored for an asynchronous one).
  using Handler = std::function<uint32_t(QueueMessage& message, bool synchronous)>;

  static constexpr uint32_t kNotInTable = 0x7FFFFFFF;

  QueueThread(const LiveLogTarget& target, Shape shape);
  ~QueueThread() override;

  uint32_t post_async(const QueueMessage& message);
  uint32_t post_sync(QueueMessage& message);

  void set_handler(Handler handler) { handler_ = std::move(handler); }
  Tally tally() const;
  bool ended() const;
  const Shape& shape() const { return shape_; }
  platform::CompletionPort& port() { return port_; }

 protected:
  bool start() override;
  void run() override;
  void exit() override;

  virtual uint32_t handle_message(QueueMessage& message, bool synchronous);
  virtual void handle_completion(const platform::Completion& completion);
  virtual void loop_started() {}
  virtual void entries_arrived() {}
  virtual void entries_handled() {}
  virtual void loop_ended() {}
  // A completion taken from the port when the run flag was already cleared: not handled.
  virtual void completion_dropped(const platform::Completion&) {}

  void record(const QueueMessage& message);
  bool is_posted_block(const platform::Completion& c) const {
    return c.key == reinterpret_cast<uintptr_t>(this) && c.overlapped;
  }
  static void free_block(const platform::Completion& c);

 private:
  struct Pending {
    QueueMessage* message;
    bool aborted = false;
  };
  void answer_pending();

  const Shape shape_;
  platform::CompletionPort port_;
  platform::Event done_{platform::EventReset::Manual};
  mutable std::mutex slot_mutex_;
  Pending* pending_ = nullptr;
  bool ended_ = false;
  Handler handler_;
  mutable std::mutex tally_mutex_;
  Tally tally_;
};

// The download thread: download_thread.h; the server thread: server_thread.h.

}  // namespace swarmelsrv
