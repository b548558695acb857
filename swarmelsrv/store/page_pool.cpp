#include "swarmelsrv/store/page_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace swarmelsrv {

PagePool::~PagePool() {
  for (uint8_t* b : blocks_) ::munmap(b, kBlockBytes);
}

uint8_t* PagePool::take(bool zeroed) {
  size_t count = 0;
  uint8_t* page = take_run(1, &count);
  // A page of the first block may hold what it held before a reset.
  if (page && zeroed) std::memset(page, 0, kPageBytes);
  return page;
}

uint8_t* PagePool::take_run(size_t max_pages, size_t* count) {
  if (blocks_.empty() || used_in_last_ == kBlockBytes) {
    void* b = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b == MAP_FAILED) return nullptr;
    blocks_.push_back(static_cast<uint8_t*>(b));
    used_in_last_ = 0;
  }
  *count = std::min(max_pages, (kBlockBytes - used_in_last_) / kPageBytes);
  uint8_t* run = blocks_.back() + used_in_last_;
  used_in_last_ += *count * kPageBytes;
  // A run is about to be filled whole: one populate call is cheaper than a fault per page. A
  // kernel without it leaves the pages to fault in one by one.
  if (*count > 1) ::madvise(run, *count * kPageBytes, MADV_POPULATE_WRITE);
  return run;
}

void PagePool::reset() {
  for (size_t i = 1; i < blocks_.size(); ++i) ::munmap(blocks_[i], kBlockBytes);
  if (blocks_.size() > 1) blocks_.resize(1);
  used_in_last_ = 0;
}

}  // namespace swarmelsrv
