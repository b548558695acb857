// PagePool: 4096-byte pages carved from 4 MiB blocks, each page 4096-aligned and never moved,
// so pointers into a page (the folder store's indexes) stay valid until reset().
//
// Contract:
//  - take() gives a zero-filled page, or nullptr when no block can be mapped; take(false) leaves
//    the page's bytes as they are (for a caller that overwrites all of them).
//  - take_run(max_pages, &count): up to max_pages contiguous pages (fewer at the end of a block),
//    bytes as they are; count receives how many. nullptr when no block can be mapped.
//  - reset() keeps the first block and unmaps the others; pages are handed out from the start
//    of the first block again. Every page taken before is invalid afterwards.
//
// Thread-safety: not thread-safe; the folder database's owner serialises every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace swarmelsrv {

class PagePool {
 public:
  static constexpr size_t kPageBytes = 4096;
  static constexpr size_t kBlockBytes = 4u << 20;

  PagePool() = default;
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  uint8_t* take(bool zeroed = true);
  uint8_t* take_run(size_t max_pages, size_t* count);
  void reset();

 private:
  std::vector<uint8_t*> blocks_;
  size_t used_in_last_ = 0;  // bytes handed out of blocks_.back()
};

}  // namespace swarmelsrv
