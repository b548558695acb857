// Blocking TCP transport of the café servers' package protocol: connect to a dotted IPv4 address
// with a time-out, exchange one request package for one reply package, close.
//
// The transport reads nothing of a package but the total length at bytes 4-7 of the reply's
// 40-byte header, and only once all 40 bytes are in. Contract of SendAndReceivePackage:
//   0   the whole request went out and one whole reply package is in the buffer (its length is
//       its total-length field, at most the capacity; a field below 40 means 40 bytes);
//   >0  a Winsock error number (10054 reset, 10058 send after shutdown, ...);
//   -1  peer closed, a send that wrote nothing, `quietWaits` quiet waits in a row, a reply that
//       announces more than the capacity, or bad arguments;
//   kTransportStopped  the timing's stop event was set (already before the send, or while the
//       exchange waited): the exchange ends within about `stopCheckMs` of the set.
// After a non-zero result the connection is unusable; the caller closes it. No allocation is
// ever sized by the peer: the reply goes straight into the caller's buffer.
// A send never raises SIGPIPE. The exchange waits for the reply inside recv and sets the
// socket's receive time-out (SO_RCVTIMEO) for that wait; the socket keeps it afterwards.
// The functions keep no shared state: any number of threads may use them at once, each socket
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class Event;
}

namespace kestrix {

using TcpSocket = int;
inline constexpr TcpSocket kInvalidSocket = -1;

inline constexpr int kTransportStopped = -16;

// Waits of the receive loop: `waitMs` per quiet wait, `quietWaits` of them in a row give up.
// With a stop event every wait (a send to a peer that does not read included) looks at it at
// least every `stopCheckMs`, so a stopping owner never waits out the quiet waits.
struct TransportTiming {
  int waitMs = 3000;
  int quietWaits = 10;
  std::shared_ptr<platform::Event> stop;
  int stopCheckMs = 100;
};

// Texts of the transport's own negative codes, as callers log them.
const std::map<int, std::string>& SocketErrorText();

// `host` is a dotted IPv4 address (no name resolution); port 0, an unparsable host or a
// failed or refused connect give -1. A refused connect fails at once, a silent host after
// `timeoutSeconds`. The returned socket is blocking and closes with a reset (linger 0).
TcpSocket ConnectTcp(std::string_view host, uint16_t port, int timeoutSeconds);

int SendAndReceivePackage(TcpSocket socket, const void* request, int requestLength, void* reply,
                          int capacity, const TransportTiming& timing = {});

// Shuts both directions down and closes; `socket` becomes -1. 0 when both calls succeeded or
// the variable already held -1, else -1 (the socket is closed all the same).
int CloseTcp(TcpSocket& socket);

}  // namespace kestrix
