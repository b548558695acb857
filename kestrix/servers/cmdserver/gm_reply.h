// Writing a command reply into a client's reply buffer, and the task record of commands 3 and 4.
//
// Contract:
//  - StartGmReply(buffer, size, command) resizes the buffer to `size` (at least 40), writes the
//    header (magic "g.m.", total length 40, the command, version 256) and returns the writer.
//    A reply replaces whatever the buffer held. Writes are bounded by `size`: a u32 past it
//    throws std::overflow_error("push size overflow."), bytes past it
//    std::overflow_error("push pointer, size overflow."); the total length follows the bytes
//    written. The buffer must not be resized while the writer lives.
//  - PushGmTaskRecord writes one record of 50 + 2n bytes (n: the name's UTF-16 units up to its
//    NUL): game id, rate, time left, then bytes to download, engine folder bytes and bytes
//    transferred as u64 at the unaligned offsets 12, 20, 28; n; the name; a u16 0; the state;
//    the percent as an IEEE single.
//  - SendableGmReply(buffer) is what goes out of a reply buffer: frames from its front, each its
//    total length long, until fewer than 40 bytes remain, a length is 0 or a length overruns the
//    bytes left; the rest is dropped.
//
// Thread-safety: functions over the caller's objects; one writer per buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrix/common/net/pkg_helper.h"
#include "kestrix/download/task/task_records.h"

namespace kestrix {

CPkgHelper StartGmReply(std::vector<uint8_t>& buffer, size_t size, uint32_t command);
void PushGmTaskRecord(CPkgHelper& reply, const kcore::TaskProgress& task);
std::vector<uint8_t> SendableGmReply(const std::vector<uint8_t>& buffer);

}  // namespace kestrix
