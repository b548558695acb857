/*
 * Puts a DownloadCore on the queue thread's loop: once attach has built the core, each override
 * passes it the messages, completions and end-of-wait turns, and until then the base class's
 * behaviour applies.
 */
#include "swarmelsrv/threads/download_thread.h"

#include "platform/text.h"
#include "swarmelsrv/store/folder_record.h"

namespace swarmelsrv {

bool StoreDownloadFolders::lookup(const uint8_t* content_id, FolderFacts& out) {
  bool found = false;
  store_.read_by_content_id(content_id, [&](const FolderRecord& r) {
    // Set only inside the callback, so an id the store does not find leaves out untouched and
    // returns false.
    found = true;
    out.status = r.status();
    out.root = r.root();
    out.state_file = platform::utf16ToUtf8(r.download_path());
  });
  return found;
}

uint32_t StoreDownloadFolders::set_status(const uint8_t* content_id, uint32_t value) {
  return store_.set_status(content_id, value);
}

DownloadThread::~DownloadThread() { core_.reset(); }

void DownloadThread::attach(DownloadContext context) {
  if (!context.log) context.log = [this](int level, const std::string& line) { liveLog().text(level, line); };
  core_ = std::make_unique<DownloadCore>(std::move(context), port());
}

uint32_t DownloadThread::handle_message(QueueMessage& message, bool synchronous) {
  if (!core_) return QueueThread::handle_message(message, synchronous);
  // The base handler, which otherwise does this counting, is bypassed here.
  record(message);
  return core_->handle_message(message, synchronous);
}

void DownloadThread::handle_completion(const platform::Completion& completion) {
  if (!core_) return QueueThread::handle_completion(completion);
  core_->handle_completion(completion);
}

void DownloadThread::entries_handled() {
  if (core_) core_->after_wait();
}

void DownloadThread::exit() {
  // The core shuts down while the port is still open, because the base exit closes it.
  if (core_)
    core_->shutdown(300, [this](const platform::Completion& c) {
      if (is_posted_block(c)) free_block(c);
    });
  QueueThread::exit();
}

}  // namespace swarmelsrv
