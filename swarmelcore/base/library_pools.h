// The library's process-wide buffer pool and random source, shared by the open folders, their
// write-behind threads and the exports. Kept in the base so that the folder code reaches them
// without going through the library's start and clean-up above it.
//
// Contract:
//  - library_block_pool(): the one block_pool of the process, made on first use.
//  - library_random(): MT19937-64 seeded with the Unix time in seconds, made on first use.
//  Both live until the library is unloaded; the start code makes them at load, after the log
//  and the open-folder map, so that they go last (see swarmelcore/library_start.cpp).
//
// Thread-safety: the block pool is thread-safe; the random source is not and has a single
// user thread.
#pragma once

#include <random>

#include "swarmelcore/base/block_pool.h"

block_pool& library_block_pool();
std::mt19937_64& library_random();
