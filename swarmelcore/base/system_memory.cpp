/*
 * Backs the pools with private anonymous mappings, which the kernel hands out zeroed; MAP_FAILED
 * is not a null pointer, so it is translated.
 */
#include "swarmelcore/base/system_memory.h"

#include <sys/mman.h>

namespace {

void* map_pages(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmap_pages(void* p, size_t bytes) { ::munmap(p, bytes); }

}  // namespace

const system_memory& default_system_memory() {
  static const system_memory mem{map_pages, unmap_pages};
  return mem;
}
