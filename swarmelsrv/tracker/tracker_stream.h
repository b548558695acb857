// The tracker connection's socket calls, every wait bounded and interruptible: the OS seam of
// the tracker threads.
//
// A TrackerStream names the socket, the thread's inbox eventfd and what to do when the inbox
// signals (`alerted`: runs the thread's queued calls and returns false when the thread must
// stop). Every wait polls the socket and the eventfd together, so a stop request ends it at once.
//
// Contract:
//  - waitAlertable(fd, events, inboxFd, ms): one poll; fd < 0 waits on the inbox alone.
//  - resolveTracker: IPv4 only, service "65432" handed to the resolver, the port then replaced by
//    the tracker's; 0 or the resolver's error as a Winsock code.
//  - connectTracker: a non-blocking connect waited for like a reply (below); 0 with the socket
//    in `fd`, or an error (the socket closed): a Winsock code, 258 after the waits ran out, -1
//    when the thread must stop.
//  - sendTrackerMessage: writes every byte; 0, a Winsock code, 258 or -1.
//  - readTrackerReply: the reply into `buffer` (header, then body). The header must come in one
//    receive of 16 bytes (any other count: 11). A connection the tracker closed before the header
//    (the receive gives 0 bytes) is an empty reply: 16 zero bytes (type 0, server address 0,
//    state flag 0, no body) with result 0, and *closed is set so the caller drops the socket; a
//    close inside the body is 13. A body length above 65,157 is 12 and nothing of it is read.
//    Type 127 is returned as 127; the caller logs it. Socket errors as Winsock codes.
//  - Waits: up to `waits` time-outs of `waitMs` each (the inbox signalling does not count);
//    then 258.
//
// Thread-safety: for the thread that owns the socket.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace swarmelsrv {

inline constexpr int kTrackerStopped = -1;
inline constexpr int kTrackerWaitTimeout = 258;

enum class WaitEnd { kReady, kTimeout, kAlerted, kFailed };
WaitEnd waitAlertable(int fd, short events, int inboxFd, uint32_t ms);

struct TrackerStream {
  int fd = -1;
  int inboxFd = -1;
  uint32_t waitMs = 1000;
  uint32_t waits = 30;
  std::function<bool()> alerted;
};

uint32_t resolveTracker(const std::string& host, uint16_t port, sockaddr_in& out);
int connectTracker(const TrackerStream& waits, const sockaddr_in& address, int& fd);
int sendTrackerMessage(const TrackerStream& s, const uint8_t* data, size_t size);
int readTrackerReply(const TrackerStream& s, std::vector<uint8_t>& buffer, bool* closed = nullptr);
void closeTrackerSocket(int& fd);

}  // namespace swarmelsrv
