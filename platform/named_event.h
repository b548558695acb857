// NamedEvent: a manual-reset event that processes of one user find by name, in place of a named
// kernel event. It is a small file in the owner-only runtime folder (paths.h runtimeDir) whose
// first byte holds the state. Outside programs reach the same files through the C header
// kx_named_event.h.
//
// Contract:
//  - The name becomes the file "event.<name>" with every byte outside [A-Za-z0-9._-] written as
//    "%XX", so no name can reach outside the folder and distinct names never share a file
//    ("Global\qmlogserver" -> "event.Global%5Cqmlogserver"). An empty name is refused with 123,
//    one whose file name would pass 255 bytes with 206.
//  - create(name, initiallySet, out, existed): opens the event when it exists (its state is left
//    as it is and *existed becomes true), else makes it with the initial state. Making it is
//    atomic: a file is written whole under a temporary name and linked into place, so another
//    process never sees a half-made event, and of two creators racing one makes it and the
//    other opens it.
//  - open(name, out): 2 (file not found) while the event does not exist.
//  - An event file must be a regular file (a link is not followed) owned by this user, else
//    open and create fail with 5. It is made with mode 0600: only its creator's user (and
//    root) can set or reset it.
//  - set()/reset() store the state (0 or a Win32 code); state() tests it without waiting:
//    Absent once the event was removed (its holders should close it and open again), or when
//    this object holds none. Only the byte value 1 reads as set.
//  - wait(timeoutMs): 0 once the event is set (at once when it is), kWaitTimeout (258) when it
//    stays unset for timeoutMs (kInfinite: no limit), 2 when it is removed meanwhile, 6 when
//    this object holds none. Waiting watches the file; it does not poll.
//  - remove(name) deletes the event; 2 when it does not exist. Holders keep a file that reads
//    Absent; a later create makes a new event.
//
// Thread-safety: one object may be used from any number of threads; each operation is one
// system call on the shared file, atomic against other processes. close() and the move
// operations need the owner's exclusive use, like any handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class NamedEvent {
 public:
  enum class State { Absent, Reset, Set };

  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  static uint32_t create(std::string_view name, bool initiallySet, NamedEvent& out, bool* existed = nullptr);
  static uint32_t open(std::string_view name, NamedEvent& out);
  static uint32_t remove(std::string_view name);
  // The file that stands for the event (made ready: the runtime folder exists).
  static uint32_t pathOf(std::string_view name, std::string& path);

  bool isOpen() const { return fd_ >= 0; }
  void close();
  uint32_t set();
  uint32_t reset();
  State state() const;
  uint32_t wait(uint32_t timeoutMs) const;

 private:
  uint32_t store(uint8_t value);
  int fd_ = -1;
};

}  // namespace platform
