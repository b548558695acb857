// TcpConnector: one blocking IPv4 TCP connection of the cloud game service, opened on demand and
// kept for reuse. Failures are reported as Winsock codes (positive numbers, as the service logs
// and returns them negated).
//
// Contract:
//  - connect(ip, port, connectMs, ioMs): a fresh socket (any open one is closed first), connected
//    within connectMs (a refused or failed attempt is read back with SO_ERROR); then the receive
//    and send time-outs are set to ioMs for the life of the connection. 0 on success, else the
//    code (10060 when the attempt timed out, 10061 refused, ...) with the socket closed.
//  - writeAll / readAll move exactly `size` bytes or report how many moved before the stream
//    failed or ended; lastError() then tells why: 0 after an orderly close by the peer, 10060
//    when a time-out expired (a receive time-out shows as EAGAIN on Linux), else the mapped
//    errno. A send never raises SIGPIPE.
//  - close() closes the socket (nothing when none is open). The destructor closes.
//
// Thread-safety: one thread at a time (the connector pool hands each connector to one user).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrix {

class TcpConnector {
 public:
  TcpConnector() = default;
  ~TcpConnector();
  TcpConnector(const TcpConnector&) = delete;
  TcpConnector& operator=(const TcpConnector&) = delete;

  // `ip` in host order.
  uint32_t connect(uint32_t ip, uint16_t port, int connectMs, int ioMs);
  size_t writeAll(const void* data, size_t size);
  size_t readAll(void* data, size_t size);
  void close();

  bool isOpen() const { return fd_ >= 0; }
  uint32_t lastError() const { return lastError_; }

 private:
  int fd_ = -1;
  uint32_t lastError_ = 0;
};

// The Winsock code of a failed socket call's errno; a time-out (EAGAIN/EWOULDBLOCK from
// SO_RCVTIMEO or SO_SNDTIMEO) is 10060, as Windows reports it.
uint32_t SocketErrorCode(int err);

}  // namespace kestrix
