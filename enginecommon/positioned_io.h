// Whole-length reads and writes at a file offset, retrying short transfers and interruptions,
// with failures given as Win32 codes.
//
// Contract:
//  - write_at(fd, data, length, offset): writes all length bytes. Returns 0, the Win32 error,
//    or 112 when a write makes no progress (the disk is full).
//  - read_up_to(fd, data, length, offset, done): reads until length bytes or the end of the
//    file; *done is the count read. Returns 0 or the Win32 error (*done then counts what was
//    read before it).
//  - read_at(fd, data, length, offset): the whole length. Returns 0, the Win32 error, or 38
//    when the file ends first.
//
// Thread-safety: positioned calls on the caller's descriptor; safe from any thread.
#pragma once

#include <cstdint>

uint32_t write_at(int fd, const void* data, uint64_t length, uint64_t offset);
uint32_t read_up_to(int fd, void* data, uint64_t length, uint64_t offset, uint64_t* done);
uint32_t read_at(int fd, void* data, uint64_t length, uint64_t offset);
