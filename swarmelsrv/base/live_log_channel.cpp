/*
 * Formats log lines in place in one buffer and sends them as UDP datagrams while a named event is
 * set. vline() and text() check the level, take the lock, let openLocked() decide whether to send,
 * then write their text behind the space for the time stamp and leave the rest to
 * sendLineLocked(). The buffer holds the header, the text and, at its end, the channel name, so
 * setUp() also fixes how long a line can be. Methods ending in Locked expect the caller to hold
 * lock_.
 */
#include "swarmelsrv/base/live_log_channel.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "enginecommon/crc32c.h"
#include "platform/little_endian.h"
#include "platform/text.h"

namespace swarmelsrv {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kPrefixBytes = 10;  // "hh:mm:ss  "
// Room for the CR LF, or for vsnprintf's terminator, so that neither runs into the name.
constexpr std::size_t kKeptFree = 4;

tm localNow() {
  time_t now = ::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  return t;
}

void storeHeader(unsigned char* at, uint32_t id, uint16_t type, uint16_t length) {
  platform::storeU32(at, id);
  platform::storeU16(at + 4, type);
  platform::storeU16(at + 6, length);
}

}  // namespace

LiveLogChannel::LiveLogChannel(LiveLogTarget target) : target_(std::move(target)) {
  viewer_.sin_family = AF_INET;
  viewer_.sin_port = htons(target_.port);
  viewer_.sin_addr.s_addr = htonl(target_.address);
}

LiveLogChannel::~LiveLogChannel() { close(); }

int LiveLogChannel::setUp(std::string_view namePath, int levelLimit) {
  const std::u16string name = platform::utf8ToUtf16(namePath);
  const std::size_t bytes = 2 * (name.size() + 1);
  if (bytes > kMaxNameBytes) return 0;
  std::lock_guard g(lock_);
  unsigned char* area = datagram_ + kHeaderBytes;
  // The path "a/b" takes 8 bytes with its terminator and starts at 1456. The longest, 520 bytes,
  // starts at 944, which leaves 930 bytes for a line's text.
  nameOffset_ = (kAreaBytes - bytes) & ~std::size_t{7};
  nameBytes_ = bytes - 2;
  for (std::size_t i = 0; i <= name.size(); ++i)
    platform::storeU16(area + nameOffset_ + 2 * i, i < name.size() ? name[i] : 0);
  std::size_t last = 0;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == u'/' || name[i] == u'\\') last = i + 1;
  // For "a/b" last is 2, so the id covers only the two bytes of "b"; paths that share a last
  // component share an id.
  const uint32_t id = ~crc32c(kCrc32cStart, area + nameOffset_ + 2 * last, 2 * (name.size() - last));
  // The id lives only in the header's first four bytes, where id() and the send methods read it
  // back.
  platform::storeU32(datagram_, id);
  levelLimit_.store(levelLimit, std::memory_order_relaxed);
  // Stored last with release, so a thread that sees the flag in admits() also sees the level
  // limit.
  configured_.store(true, std::memory_order_release);
  return 1;
}

uint32_t LiveLogChannel::id() const {
  std::lock_guard g(lock_);
  return platform::loadU32(datagram_);
}

bool LiveLogChannel::socketOpen() const {
  std::lock_guard g(lock_);
  return socket_ >= 0;
}

bool LiveLogChannel::admits(int level) const {
  return configured_.load(std::memory_order_acquire) && level <= levelLimit_.load(std::memory_order_relaxed);
}

std::size_t LiveLogChannel::textRoomLocked() const { return nameOffset_ - kPrefixBytes - kKeptFree; }

void LiveLogChannel::line(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vline(level, fmt, args);
  va_end(args);
}

void LiveLogChannel::vline(int level, const char* fmt, va_list args) {
  if (!admits(level)) return;
  std::lock_guard g(lock_);
  // Must run before the text is written, because on a new socket it builds the banner in the same
  // area.
  if (!openLocked()) return;
  const std::size_t room = textRoomLocked();
  char* at = reinterpret_cast<char*>(datagram_ + kHeaderBytes + kPrefixBytes);
  // One byte more than the room for vsnprintf's terminator; it lands in the bytes kept free.
  const int n = std::vsnprintf(at, room + 1, fmt, args);
  // vsnprintf returns the untruncated length, hence the cut to room; on a format error only the
  // time stamp goes out.
  sendLineLocked(n < 0 ? 0 : std::min(static_cast<std::size_t>(n), room));
}

void LiveLogChannel::text(int level, std::string_view text) {
  if (!admits(level)) return;
  std::lock_guard g(lock_);
  if (!openLocked()) return;
  const std::size_t n = std::min(text.size(), textRoomLocked());
  std::memcpy(datagram_ + kHeaderBytes + kPrefixBytes, text.data(), n);
  sendLineLocked(n);
}

bool LiveLogChannel::openLocked() {
  if (!gate_.isOpen() && platform::NamedEvent::open(target_.gate, gate_) != 0) return false;
  // Asked for each admitted line, so clearing the event ends the session at the next line.
  const platform::NamedEvent::State state = gate_.state();
  if (state != platform::NamedEvent::State::Set) {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    // A removed gate is let go, so a viewer that makes a new one is seen.
    if (state == platform::NamedEvent::State::Absent) gate_.close();
    return false;
  }
  // An open socket means the name and banner were already sent, so they go out once per socket.
  if (socket_ >= 0) return true;
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  sendNameLocked();
  const tm t = localNow();
  char* area = reinterpret_cast<char*>(datagram_ + kHeaderBytes);
  const int n = std::snprintf(area, 57, "<qmlog 1.10.4.27>%04u-%02u-%02u %02u:%02u:%02u</qmlog>\r\n\r\n",
                              static_cast<unsigned>(t.tm_year + 1900) % 10000, static_cast<unsigned>(t.tm_mon + 1),
                              static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
                              static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  sendLocked(kTypeText, static_cast<std::size_t>(std::min(n, 56)));
  return true;
}

void LiveLogChannel::sendNameLocked() {
  // The name lies at the far end of the buffer, so a separate header and a gathering send join the
  // two without moving either.
  unsigned char header[kHeaderBytes];
  storeHeader(header, platform::loadU32(datagram_), kTypeName, static_cast<uint16_t>(nameBytes_));
  iovec parts[2] = {{header, kHeaderBytes}, {datagram_ + kHeaderBytes + nameOffset_, nameBytes_}};
  msghdr msg{};
  msg.msg_name = &viewer_;
  msg.msg_namelen = sizeof viewer_;
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  (void)::sendmsg(socket_, &msg, MSG_NOSIGNAL);
}

void LiveLogChannel::sendLineLocked(std::size_t textBytes) {
  unsigned char* area = datagram_ + kHeaderBytes;
  const tm t = localNow();
  // Built aside because snprintf's terminator would overwrite the first byte of the text already
  // in place.
  char prefix[kPrefixBytes + 1];
  std::snprintf(prefix, sizeof prefix, "%02u:%02u:%02u  ", static_cast<unsigned>(t.tm_hour) % 100,
                static_cast<unsigned>(t.tm_min) % 100, static_cast<unsigned>(t.tm_sec) % 100);
  std::memcpy(area, prefix, kPrefixBytes);
  std::size_t length = kPrefixBytes + textBytes;
  // With empty text this looks at the prefix's last space, so the index stays valid and CR LF is
  // added.
  if (area[length - 1] != '\n') {
    area[length++] = '\r';
    area[length++] = '\n';
  }
  sendLocked(kTypeText, length);
}

void LiveLogChannel::sendLocked(uint16_t type, std::size_t payloadBytes) {
  storeHeader(datagram_, platform::loadU32(datagram_), type, static_cast<uint16_t>(payloadBytes));
  (void)::sendto(socket_, datagram_, kHeaderBytes + payloadBytes, MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&viewer_), sizeof viewer_);
}

void LiveLogChannel::close() {
  std::lock_guard g(lock_);
  if (socket_ >= 0) {
    // Needs the socket still open. configured_ stays set, so a later line can open the channel
    // again.
    sendLocked(kTypeClosed, 8);
    ::close(socket_);
    socket_ = -1;
  }
  gate_.close();
}

}  // namespace swarmelsrv
