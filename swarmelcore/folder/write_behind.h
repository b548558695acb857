// write_behind: the thread that writes a folder's accepted ranges to its files and reports each
// result to the completion port named in the range.
//
// Contract:
//  - enqueue(r) takes over r (its buffer belongs to the writer from then on) and wakes the
//    thread. Returns 0, or 14 when the queue cannot grow (r is then untouched).
//  - The thread takes the newest range first (last in, first out), writes it, sets the present
//    bits of its sectors in the mapped image, counts down the file's state word and finalises
//    the file when the count reaches 0 (length, times, attributes); then it posts bytes =
//    result, key = overlapped = completion_key. A range across small files tries each file and
//    has the first failure as its result (those files' sectors stay missing). A finalise failure is the range's result: the
//    state word becomes 0xF0000000 plus the sectors taken back, and those sectors lose their
//    present bits so that they are asked for again.
//  - busy() is not 0 while any accepted range waits or is being written.
//  - stop() asks the thread to end once its queue is empty and waits for it: every range
//    enqueued before returns has been written and posted. Posting never blocks.
//  - Write descriptors stay open (within the process budget, see fd_cache.h) until their file
//    is finalised or the writer stops.
//
// Thread-safety: enqueue and busy from one caller thread at a time; the written state is the
// writer thread's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "enginecommon/light_lock.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "swarmelcore/folder/fd_cache.h"
#include "swarmelcore/folder/ifolder.h"
#include "swarmelcore/folder/shared_folder.h"

class write_behind {
 public:
  static constexpr size_t kInitialQueue = 6144;
  static constexpr uint64_t kStopValue = 120;
  static constexpr uint32_t kIdleWaitMs = 1000;

  explicit write_behind(shared_folder& folder);
  ~write_behind();
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;

  uint32_t start();
  uint32_t enqueue(const folder_range& r);
  int64_t busy() const { return busy_.load(std::memory_order_acquire); }
  void stop();

 private:
  void run();
  uint32_t write_range(folder_range& r);
  uint32_t write_within_file(folder_range& r, uint32_t file);
  uint32_t write_across_files(folder_range& r, uint32_t file);
  uint32_t write_fd(uint32_t file, int* fd, bool* kept);
  uint32_t finalise(uint32_t file, int fd);
  void release(folder_range& r);

  shared_folder& folder_;
  light_lock queue_lock_;
  std::vector<folder_range> queue_;
  std::atomic<int64_t> busy_{0};
  std::atomic<uint64_t> stop_{0};
  platform::Event wake_{platform::EventReset::Auto};
  platform::Thread thread_;
  fd_cache write_fds_;
};
