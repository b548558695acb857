// Where the pools get their memory from the system: committed, zeroed, page-aligned read-write
// pages. A seam so tests can make the system run out of memory.
//
// Contract: allocate(bytes) returns nullptr when the system gives no memory; release(p, bytes)
// takes back exactly what allocate(bytes) gave.
//
// Thread-safety: the default functions may be called from any thread.
#pragma once

#include <cstddef>

struct system_memory {
  void* (*allocate)(size_t bytes);
  void (*release)(void* p, size_t bytes);
};

const system_memory& default_system_memory();
