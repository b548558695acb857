// LiveLogChannel: one source of the live log, sent as UDP datagrams to a viewer on this machine
// while the viewer's gate (a named event) is set. Nothing is written to disk.
//
// Datagram: 8-byte header {u32 channel id, u16 type, u16 length of what follows}, little-endian,
// then the payload: type 1 the channel's full name (UTF-16LE, no terminator); type 3 an 8-bit
// text (the banner, then each line); type 2 "closed" with the first 8 bytes of the text area as
// they stand (the time stamp of the last line).
//
// Contract:
//  - setUp(namePath, levelLimit): the path, with its terminator, must fit in 520 bytes of
//    UTF-16 (259 characters), else the channel is left as it was and 0 is returned. The name
//    is kept at the end of the channel's 1,464-byte area (rounded down to 8), the text area is
//    what lies in front of it. The id is the standard CRC-32C of the UTF-16LE bytes of the
//    name's last component (after the last '/' or '\'). Returns 1.
//  - line(level, fmt, ...) / text(level, text): dropped when level is above the limit or the
//    channel was never set up. Otherwise, under the channel's light lock: without a gate
//    handle the gate is opened, and the line is dropped when that fails (the next line tries
//    again). A gate that is not set closes the socket and drops the line; a removed gate is
//    also let go, to be opened anew. A set gate with the socket closed opens a non-blocking
//    UDP socket and sends the name (type 1) and the banner
//    "<qmlog 1.10.4.27>YYYY-MM-DD hh:mm:ss</qmlog>\r\n\r\n" (type 3) first.
//    The line is "hh:mm:ss  " (local time) and the text, cut to the room in front of the name
//    less 4 bytes, then CR LF unless it ends in "\n"; sent as type 3. Send results are ignored.
//  - close(): when the socket is open, sends the type-2 datagram and closes it; lets go of the
//    gate. The destructor closes.
//
// Thread-safety: every member may be called from any thread; the light lock serialises
// opening, building and sending, so one datagram buffer suffices.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "enginecommon/light_lock.h"
#include "platform/named_event.h"

namespace swarmelsrv {

struct LiveLogTarget {
  uint32_t address = 0x7F000001;  // host order
  uint16_t port = 61166;
  std::string gate = "Global\\qmlogserver";
};

class LiveLogChannel {
 public:
  static constexpr std::size_t kAreaBytes = 1464;
  static constexpr std::size_t kMaxNameBytes = 520;  // with the terminator
  static constexpr uint16_t kTypeName = 1;
  static constexpr uint16_t kTypeClosed = 2;
  static constexpr uint16_t kTypeText = 3;

  explicit LiveLogChannel(LiveLogTarget target = {});
  ~LiveLogChannel();
  LiveLogChannel(const LiveLogChannel&) = delete;
  LiveLogChannel& operator=(const LiveLogChannel&) = delete;

  int setUp(std::string_view namePath, int levelLimit);
  void line(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vline(int level, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));
  void text(int level, std::string_view text);
  void close();

  uint32_t id() const;
  bool socketOpen() const;

 private:
  bool admits(int level) const;
  bool openLocked();
  void sendNameLocked();
  void sendLineLocked(std::size_t textBytes);
  void sendLocked(uint16_t type, std::size_t payloadBytes);
  std::size_t textRoomLocked() const;

  const LiveLogTarget target_;
  sockaddr_in viewer_{};
  int socket_ = -1;
  platform::NamedEvent gate_;
  mutable light_lock lock_;
  std::atomic<int> levelLimit_{0};
  std::atomic<bool> configured_{false};
  std::size_t nameOffset_ = kAreaBytes;  // where the name starts in area_
  std::size_t nameBytes_ = 0;            // without the terminator
  // Header and area in one block, so a line leaves in one send without copying.
  alignas(8) unsigned char datagram_[8 + kAreaBytes] = {};
};

}  // namespace swarmelsrv
