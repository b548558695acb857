/*
 * Runs one worker loop around a completion port and lets other threads hand it messages. An
 * asynchronous message travels through the port as a heap copy that the loop owns and frees. A
 * synchronous one stays with its poster: pending_ points to it, the port carries only a wake-up,
 * and done_ reports the answer. The slot's mutex guards pending_ and ended_ together, which lets
 * exit settle with every poster before the port closes.
 */
#include "swarmelsrv/threads/queue_thread.h"

#include <cstring>
#include <memory>

#include "platform/win_error.h"

namespace swarmelsrv {

QueueThread::QueueThread(const LiveLogTarget& target, Shape shape) : PostingThread(target), shape_(std::move(shape)) {}

QueueThread::~QueueThread() {
  // Blocks still queued when the thread never ran (or the object goes without its exit).
  port_.close();
  platform::Completion buf[platform::CompletionPort::kMaxGetMany];
  // The key alone decides here, since deleting a null block does nothing.
  while (const size_t n = port_.getMany(buf, platform::CompletionPort::kMaxGetMany, 0))
    for (size_t i = 0; i < n; ++i)
      if (buf[i].key == reinterpret_cast<uintptr_t>(this)) free_block(buf[i]);
}

void QueueThread::free_block(const platform::Completion& c) { delete static_cast<QueueMessage*>(c.overlapped); }

uint32_t QueueThread::post_async(const QueueMessage& message) {
  std::lock_guard post(postLock());
  {
    std::lock_guard g(slot_mutex_);
    if (ended_) return platform::kErrorNotReady;
  }
  auto block = std::make_unique<QueueMessage>(message);
  if (port_.post(QueueMessage::kBytes, reinterpret_cast<uintptr_t>(this), block.get()) != 0)
    return platform::kErrorNotReady;  // closed by the exit in the meantime
  // The loop may already have freed the block by now; release only forgets the pointer and does
  // not touch the memory.
  block.release();
  return 0;
}

uint32_t QueueThread::post_sync(QueueMessage& message) {
  std::lock_guard post(postLock());
  // It can live on this stack because the function returns only after the loop or the exit has let
  // go of it, or after taking it back itself.
  Pending pending{&message};
  {
    std::lock_guard g(slot_mutex_);
    if (ended_) {
      message.set_word(platform::kErrorNotReady);
      return platform::kErrorNotReady;
    }
    // Reset before the slot is filled: done the other way round, a quick answer could be wiped out
    // and the wait below would never end.
    done_.reset();
    pending_ = &pending;
  }
  if (port_.post(shape_.message_bytes, shape_.wake_key, nullptr) != 0) {
    std::lock_guard g(slot_mutex_);
    // If the slot no longer holds this message, the loop or the exit has taken it and sets done_,
    // so the wait below still ends.
    if (pending_ == &pending) {  // the exit has not seen it: take it back
      pending_ = nullptr;
      message.set_word(platform::kErrorNotReady);
      return platform::kErrorNotReady;
    }
  }
  done_.wait(platform::kInfinite);
  return pending.aborted ? platform::kErrorNotReady : 0;
}

QueueThread::Tally QueueThread::tally() const {
  std::lock_guard g(tally_mutex_);
  return tally_;
}

bool QueueThread::ended() const {
  std::lock_guard g(slot_mutex_);
  return ended_;
}

bool QueueThread::start() {
  if (port_.post(static_cast<uint32_t>(shape_.wake_key), shape_.wake_key, nullptr) != 0) return false;
  for (;;) {
    auto c = port_.get(shape_.probe_wait_ms);
    // Other entries read here are discarded; no message is lost, because posters are held back
    // until run opens the post lock. A wait that times out just tries again.
    if (c && c->key == shape_.wake_key && c->bytes == shape_.wake_key && !c->overlapped) break;
    if (port_.closed()) return false;
  }
  liveLog().line(2, "%s thread started.", shape_.name.c_str());
  return true;
}

void QueueThread::run() {
  loop_started();
  openForPosts();
  platform::Completion buf[platform::CompletionPort::kMaxGetMany];
  while (running()) {
    const size_t n = port_.getMany(buf, platform::CompletionPort::kMaxGetMany, shape_.wait_ms);
    // Asked again after the wait: these entries have left the port, so nobody else could free
    // them.
    if (!running()) {
      for (size_t i = 0; i < n; ++i) {
        if (is_posted_block(buf[i])) free_block(buf[i]);
        else if (buf[i].overlapped) completion_dropped(buf[i]);
      }
      break;
    }
    answer_pending();
    entries_arrived();
    for (size_t i = 0; i < n; ++i) {
      // A bare wake-up; answer_pending has already done its work.
      if (!buf[i].overlapped) continue;
      if (buf[i].key == reinterpret_cast<uintptr_t>(this)) {
        std::unique_ptr<QueueMessage> block(static_cast<QueueMessage*>(buf[i].overlapped));
        handle_message(*block, false);
      } else {
        handle_completion(buf[i]);
      }
    }
    entries_handled();
  }
  loop_ended();
}

void QueueThread::answer_pending() {
  Pending* pending = nullptr;
  {
    std::lock_guard g(slot_mutex_);
    std::swap(pending, pending_);
  }
  // Handled without the slot's mutex: the poster only waits, and the exit runs on this thread.
  if (!pending) return;
  QueueMessage& m = *pending->message;
  m.set_word(handle_message(m, true));
  // Must come last, as the poster may then return and take both the message and its Pending with
  // it.
  done_.set();
}

void QueueThread::exit() {
  {
    std::lock_guard g(slot_mutex_);
    // Set under the same lock that empties the slot, so a poster either sees the end or has its
    // message answered here. It also precedes openForPosts, so posters let in there are refused.
    ended_ = true;
    if (pending_) {
      pending_->aborted = true;
      pending_->message->set_word(platform::kErrorNotReady);
      pending_ = nullptr;
      done_.set();
    }
  }
  openForPosts();
  port_.close();
  platform::Completion buf[platform::CompletionPort::kMaxGetMany];
  while (const size_t n = port_.getMany(buf, platform::CompletionPort::kMaxGetMany, 0))
    for (size_t i = 0; i < n; ++i)
      if (buf[i].key == reinterpret_cast<uintptr_t>(this) && buf[i].overlapped) free_block(buf[i]);
  liveLog().line(2, "%s thread exited.", shape_.name.c_str());
  liveLog().close();
}

void QueueThread::record(const QueueMessage& message) {
  std::lock_guard g(tally_mutex_);
  switch (message.tag()) {
    case kTagFolderAdded: ++tally_.folder_added; break;
    case kTagFolderRemoved: ++tally_.folder_removed; break;
    case kTagProgress: ++tally_.progress; break;
    case kTagSourceAdded: ++tally_.source_added; break;
    default: ++tally_.other; break;
  }
}

uint32_t QueueThread::handle_message(QueueMessage& message, bool synchronous) {
  record(message);
  if (handler_) return handler_(message, synchronous);
  if (message.tag() == kTagProgress) {
    std::memset(message.bytes + 8, 0, 32);
    return platform::kErrorFileNotFound;
  }
  return kNotInTable;
}

void QueueThread::handle_completion(const platform::Completion&) {
  std::lock_guard g(tally_mutex_);
  ++tally_.completions;
}

}  // namespace swarmelsrv
