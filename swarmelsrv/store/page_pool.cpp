#include "swarmelsrv/store/page_pool.h"

#include <sys/mman.h>

#include <cstring>

namespace swarmelsrv {

PagePool::~PagePool() {
  for (uint8_t* b : blocks_) ::munmap(b, kBlockBytes);
}

uint8_t* PagePool::take() {
  if (blocks_.empty() || used_in_last_ == kBlockBytes) {
    void* b = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (b == MAP_FAILED) return nullptr;
    blocks_.push_back(static_cast<uint8_t*>(b));
    used_in_last_ = 0;
  }
  uint8_t* page = blocks_.back() + used_in_last_;
  used_in_last_ += kPageBytes;
  // A page of the first block may hold what it held before a reset.
  std::memset(page, 0, kPageBytes);
  return page;
}

void PagePool::reset() {
  for (size_t i = 1; i < blocks_.size(); ++i) ::munmap(blocks_[i], kBlockBytes);
  if (blocks_.size() > 1) blocks_.resize(1);
  used_in_last_ = 0;
}

}  // namespace swarmelsrv
