// Reserving room for a large body that is about to be written front to back (HTTP downloads).
// Besides reserve(), the reserved range is offered to the kernel for huge pages, so that filling
// 64 MiB costs a few dozen page faults instead of sixteen thousand. Purely a speed hint: the
// container behaves exactly as after reserve(). Thread-safety: as the container's.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace kestrix {

inline constexpr size_t kHugePageHintBytes = size_t(4) << 20;

template <typename Container>
void reserveLargeBuffer(Container& c, size_t bytes) {
  c.reserve(bytes);
  if (c.capacity() < kHugePageHintBytes) return;
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<uintptr_t>(c.data());
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + c.capacity()) & ~(kHuge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace kestrix
