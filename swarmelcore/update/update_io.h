// Reads and writes of an update run, behind one seam so that tests can make a chosen transfer
// fail or come up short. Every byte that update planning moves between the folder's files, the
// patch file and the work file passes through here.
//
// Contract:
//  - update_read(kind, fd, buf, len, off): reads up to len bytes at off, retrying short reads
//    until the file ends; returns the count read (less than len only at the end of the file),
//    or -1 with *error set to the Win32 code.
//  - update_write(kind, fd, buf, len, off): writes all len bytes at off; returns 0 or the Win32
//    code (112 when the disk is full, also for a write that makes no progress).
//  - update_fault(kind): for steps that move no bytes (kLink, kMove): 0, or the Win32 code the hook
//    makes the step fail with.
//  - set_update_io_fault_for_test(hook): the hook runs before each transfer; it may return an
//    errno that the transfer then fails with, or shrink *len for a short transfer. Pass {} to
//    remove it.
//
// Thread-safety: reads and writes are safe from any thread; set the hook while no update runs.
#pragma once

#include <cstdint>
#include <functional>

namespace swarmel {

enum class UpdateIoKind {
  kSourceRead,   // a sector of an old file, on its way to the work file
  kWorkWrite,    // appending to the work file
  kWorkRead,     // reading a staged sector back from the work file
  kPatchRead,    // a sector of the patch file
  kTargetWrite,  // writing a sector into a file of the folder
  kVerifyRead,   // verification reading a file of the folder
  kHintRead,     // a moved sector read from its old place in the same file
  kLink,         // a hard link or copy made of an old file (offset and length 0)
  kMove,         // a linked or copied file moved to its name (offset and length 0)
};

using UpdateIoFault = std::function<int(UpdateIoKind kind, uint64_t offset, uint64_t* length)>;
void set_update_io_fault_for_test(UpdateIoFault hook);

int64_t update_read(UpdateIoKind kind, int fd, void* buf, uint64_t len, uint64_t off, uint32_t* error);
uint32_t update_write(UpdateIoKind kind, int fd, const void* buf, uint64_t len, uint64_t off);
uint32_t update_fault(UpdateIoKind kind);

}  // namespace swarmel
