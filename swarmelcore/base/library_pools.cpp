/*
 * Function-local statics build each object on its first call, once even when threads race.
 */
#include "swarmelcore/base/library_pools.h"

#include <ctime>

block_pool& library_block_pool() {
  static block_pool pool;
  return pool;
}

std::mt19937_64& library_random() {
  static std::mt19937_64 random(static_cast<uint64_t>(std::time(nullptr)));
  return random;
}
