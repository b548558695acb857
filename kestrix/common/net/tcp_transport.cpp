#include "kestrix/common/net/tcp_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "kestrix/common/net/pkg_header.h"
#include "platform/event.h"
#include "platform/win_error.h"

namespace kestrix {

namespace {

bool setNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

int winsockError(int err) { return int(platform::errnoToWinsock(err)); }

// poll() for one event, retrying on EINTR with the time left (no bound when timeoutMs is
// negative). >0 ready, 0 time-out, <0 errno.
int pollOne(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd, events, 0};
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    int r = poll(&p, 1, timeoutMs < 0 ? -1 : left < 0 ? 0 : left);
    if (r >= 0) return r;
    if (errno != EINTR) return -errno;
  }
}

constexpr int kStopped = 0x7FFFFFFF;  // waitReady's "stop event set"

// The stop event as the exchange looks at it: after every quiet slice of a wait, and while the
// exchange makes progress at most once per stopCheckMs, so the event's lock stays off the path
// of a busy exchange while a peer that trickles bytes still cannot hold a stop off.
class StopCheck {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StopCheck(const TransportTiming& timing)
      : stop_(timing.stop.get()), slice_(timing.stopCheckMs > 0 ? timing.stopCheckMs : 1) {}

  bool watched() const { return stop_ != nullptr; }
  int slice() const { return slice_; }
  // `now`: look whatever the time; otherwise only once the check is due.
  bool stopped(bool now) {
    if (!stop_) return false;
    const auto t = Clock::now();
    if (!now && t < next_) return false;
    next_ = t + std::chrono::milliseconds(slice_);
    return stop_->isSet();
  }

 private:
  platform::Event* stop_;
  int slice_;
  Clock::time_point next_{};
};

// Waits up to waitMs (no bound when negative) for `events`, looking at the stop event after
// every quiet slice of stopCheckMs. >0 ready, 0 time-out, kStopped, <0 errno.
int waitReady(int fd, short events, int waitMs, StopCheck& check) {
  if (!check.watched()) return pollOne(fd, events, waitMs < 0 ? -1 : waitMs);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    int step = check.slice();
    if (waitMs >= 0) {
      const int left = waitMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      if (left <= 0) return 0;
      if (left < step) step = left;
    }
    const int r = pollOne(fd, events, step);
    if (r != 0) return r;
    if (check.stopped(true)) return kStopped;
  }
}

// The receive's waits as the socket's receive time-out (SO_RCVTIMEO): one quiet wait of waitMs
// (none when negative), cut into slices of stopCheckMs when a stop event is watched. The option
// is set only when the time-out changes, so a reply that comes within its slice costs no call.
class ReceiveWait {
 public:
  using Clock = std::chrono::steady_clock;
  ReceiveWait(int fd, const TransportTiming& timing, const StopCheck& check)
      : fd_(fd), waitMs_(timing.waitMs), slice_(check.watched() ? check.slice() : -1), start_(Clock::now()) {}

  // Sets the time-out for the next recv: the rest of the current quiet wait, at most one slice.
  bool arm() {
    int ms = -1;  // no bound
    if (waitMs_ >= 0) ms = std::max(1, waitMs_ - elapsedMs());
    if (slice_ > 0 && (ms < 0 || ms > slice_)) ms = slice_;
    if (ms == armedMs_) return true;
    timeval tv{};
    if (ms > 0) {
      tv.tv_sec = ms / 1000;
      tv.tv_usec = (ms % 1000) * 1000;
    }
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    armedMs_ = ms;
    return true;
  }
  // After a recv that timed out: true when a whole quiet wait has passed (the next one starts).
  bool quietWaitOver() {
    if (waitMs_ >= 0 && elapsedMs() < waitMs_) return false;
    restart();
    return waitMs_ >= 0;
  }
  void restart() { start_ = Clock::now(); }

 private:
  int elapsedMs() const {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
  }
  const int fd_;
  const int waitMs_;
  const int slice_;
  Clock::time_point start_;
  int armedMs_ = -2;  // nothing set yet
};

}  // namespace

const std::map<int, std::string>& SocketErrorText() {
  static const std::map<int, std::string> table = {
      {-15, "no initialed"},          {-14, "send param(in) error"}, {-13, "recv param(in) error"},
      {-12, "connect fail"},          {-11, "pkg len error"},        {-10, "set sock opt error"},
      {-1, "socekt error"},           {kTransportStopped, "exchange stopped"},
  };
  return table;
}

TcpSocket ConnectTcp(std::string_view host, uint16_t port, int timeoutSeconds) {
  if (host.empty() || port == 0) return kInvalidSocket;
  const std::string text(host);
  // The classic dotted-quad conversion: "a.b.c.d" and its short and hex forms; names fail.
  const in_addr_t addr = inet_addr(text.c_str());
  if (addr == INADDR_NONE) return kInvalidSocket;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return kInvalidSocket;
  auto fail = [&] {
    close(fd);
    return kInvalidSocket;
  };
  if (!setNonBlocking(fd, true)) return fail();

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail();
    // A refused connect also reports writable: SO_ERROR tells the two apart.
    if (pollOne(fd, POLLOUT, timeoutSeconds < 0 ? 0 : timeoutSeconds * 1000) <= 0) return fail();
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) return fail();
  }
  if (!setNonBlocking(fd, false)) return fail();
  // Closing later resets the connection at once instead of lingering.
  linger lg{1, 0};
  (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  return fd;
}

int SendAndReceivePackage(TcpSocket socket, const void* request, int requestLength, void* reply,
                          int capacity, const TransportTiming& timing) {
  if (socket < 0 || reply == nullptr || capacity < int(kPkgHeaderSize) ||
      (requestLength > 0 && request == nullptr))
    return -1;

  StopCheck check(timing);
  if (check.stopped(true)) return kTransportStopped;

  // Without a stop event the send blocks as long as the peer takes; with one it waits in slices.
  const int sendFlags = MSG_NOSIGNAL | (timing.stop ? MSG_DONTWAIT : 0);
  const auto* out = static_cast<const uint8_t*>(request);
  for (int sent = 0; sent < requestLength;) {
    if (check.stopped(false)) return kTransportStopped;
    ssize_t n = send(socket, out + sent, size_t(requestLength - sent), sendFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        const int r = waitReady(socket, POLLOUT, -1, check);
        if (r == kStopped) return kTransportStopped;
        if (r < 0) return winsockError(-r);
        continue;
      }
      return winsockError(errno);
    }
    if (n == 0) return -1;
    sent += int(n);
  }

  // The reply is awaited inside recv itself, with the socket's receive time-out as the wait, as a
  // plain blocking loop does: a poll before each read would cost a second wake-up and call per
  // reply. With a stop event a wait lasts one slice, and the quiet waits are counted in time.
  auto* in = static_cast<uint8_t*>(reply);
  uint32_t received = 0;
  uint32_t limit = uint32_t(capacity);
  ReceiveWait wait(socket, timing, check);
  for (int idle = 0;;) {
    if (check.stopped(false)) return kTransportStopped;
    if (!wait.arm()) return winsockError(errno);
    ssize_t n = recv(socket, in + received, limit - received, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return winsockError(errno);
      if (check.stopped(true)) return kTransportStopped;
      if (wait.quietWaitOver() && ++idle >= timing.quietWaits) return -1;
      continue;
    }
    if (n == 0) return -1;
    idle = 0;
    wait.restart();
    received += uint32_t(n);
    if (received >= kPkgHeaderSize) {
      const uint32_t total = loadU32(in + kPkgOffLength);
      if (total > uint32_t(capacity)) return -1;
      limit = total > received ? total : received;
      if (received >= total) return 0;
    }
  }
}

int CloseTcp(TcpSocket& socket) {
  if (socket == kInvalidSocket) return 0;
  int a = shutdown(socket, SHUT_RDWR);
  int b = close(socket);
  socket = kInvalidSocket;
  return a == 0 && b == 0 ? 0 : -1;
}

}  // namespace kestrix
