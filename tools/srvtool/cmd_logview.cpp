// srvtool logview | logsend | gate: the viewer's side of the service's live log, a sender to
// try it with, and the gate event on its own.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/little_endian.h"
#include "platform/named_event.h"
#include "platform/win_error.h"
#include "platform/text.h"
#include "swarmelsrv/base/live_log_channel.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/options.h"
#include "tools/srvtool/target.h"

namespace {

using swarmelsrv::LiveLogChannel;

// Control bytes are shown as \xNN so a datagram cannot steer the terminal.
std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable, while an escape byte
    // becomes the four characters \x1B. The loop variable is unsigned because a plain char may be
    // negative, and such bytes would then count as below 0x20.
    if (c < 0x20 || c == 0x7F) {
      // Backslash, x, two hex digits and the terminator.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One line per datagram: channel id, type, text.
void printDatagram(const unsigned char* b, std::size_t n) {
  // The header takes 8 bytes: the id at 0, the type at 4 and the payload length at 6. Anything
  // shorter cannot be decoded.
  if (n < 8) {
    std::printf("malformed datagram of %zu bytes\n", n);
    return;
  }
  const uint32_t id = platform::loadU32(b);
  const uint16_t type = platform::loadU16(b + 4);
  const uint16_t length = platform::loadU16(b + 6);
  // The length has to match exactly: a datagram of 20 bytes must announce 12. After this check the
  // code below may read `length` bytes behind the header without going past the received data.
  if (length != n - 8) {
    std::printf("%08X %u malformed: length %u with %zu bytes behind the header\n", id, type, length, n - 8);
    return;
  }
  std::string_view payload(reinterpret_cast<const char*>(b + 8), length);
  std::string text;
  // A name travels as UTF-16 units of two bytes, the other types as plain bytes. With an odd
  // length the last step of the loop below would read one byte beyond the payload.
  if (type == LiveLogChannel::kTypeName) {
    if (length % 2 != 0) {
      std::printf("%08X %u malformed: odd name length %u\n", id, type, length);
      return;
    }
    std::u16string name;
    for (std::size_t i = 0; i < length; i += 2) name.push_back(platform::loadU16(b + 8 + i));
    text = shown(platform::utf16ToUtf8(name));
  } else {
    // Removes one line ending, which shown() would otherwise print as \x0D\x0A. Only one goes:
    // "a\n\n" is shown as a\x0A.
    if (payload.size() >= 2 && payload.substr(payload.size() - 2) == "\r\n")
      payload.remove_suffix(2);
    else if (!payload.empty() && payload.back() == '\n')
      payload.remove_suffix(1);
    text = shown(payload);
  }
  std::printf("%08X %u %s\n", id, type, text.c_str());
}

// The order of the set-up matters: signals are blocked first, then the socket is bound, and the
// gate is set last. A sender that finds the gate set thus has a bound socket to send to, and a
// stop signal can no longer end the program with the gate left set.
int runLogview(cli::Context&, const std::vector<std::string>& args) {
  srvtool::Options o;
  swarmelsrv::LiveLogTarget target;
  uint32_t count = 0;
  if (!srvtool::parseOptions(args, {"--gate", "--port", "--count"}, o) || !o.plain.empty() ||
      !srvtool::liveLogTargetFor(o, target) || !srvtool::numberOption(o, "--count", 0, UINT32_MAX, 0, count)) {
    std::fprintf(stderr, "usage: srvtool logview [--gate NAME] [--port P] [--count N]\n");
    return 2;
  }
  // Signals arrive through a descriptor, so the gate is reset on the way out.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  // signalfd delivers only signals that are blocked; unblocked, they would still take their
  // default action and end the process.
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const int sfd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(target.port);
  a.sin_addr.s_addr = htonl(target.address);
  if (sfd < 0 || sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "srvtool: cannot listen on UDP port %u: %s\n", target.port, std::strerror(errno));
    return 1;
  }
  // Reads back the address really bound, so the line printed below names the port the kernel
  // picked if the requested one was 0.
  socklen_t len = sizeof a;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  platform::NamedEvent gate;
  uint32_t rc = platform::NamedEvent::create(target.gate, true, gate);
  if (rc == 0) rc = gate.set();
  if (rc != 0) {
    std::fprintf(stderr, "srvtool: cannot set the gate %s (%u)\n", target.gate.c_str(), rc);
    return 1;
  }
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
  std::printf("listening %s:%u gate %s\n", host, ntohs(a.sin_port), target.gate.c_str());
  std::fflush(stdout);

  // Larger than the biggest UDP payload over IPv4 (65,507 bytes), so recv does not truncate a
  // datagram; static keeps it off the stack.
  static unsigned char buf[65536];
  // A count of 0, the default, means no limit.
  for (uint32_t seen = 0; count == 0 || seen < count;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "srvtool: poll: %s\n", std::strerror(errno));
      break;
    }
    // Looked at before the socket, so a stop request wins over datagrams still waiting. The signal
    // need not be read from the descriptor, as the loop ends here.
    if (fds[1].revents) break;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    // A failed receive is not counted towards --count; the loop goes back to poll.
    if (n < 0) continue;
    printDatagram(buf, static_cast<std::size_t>(n));
    std::fflush(stdout);
    ++seen;
  }
  rc = gate.reset();
  if (rc != 0) std::fprintf(stderr, "srvtool: cannot reset the gate %s (%u)\n", target.gate.c_str(), rc);
  return rc == 0 ? 0 : 1;
}

int runLogsend(cli::Context&, const std::vector<std::string>& args) {
  srvtool::Options o;
  swarmelsrv::LiveLogTarget target;
  uint32_t level = 0, limit = 0;
  if (!srvtool::parseOptions(args, {"--gate", "--port", "--level", "--limit"}, o) || o.plain.size() < 2 ||
      !srvtool::liveLogTargetFor(o, target) || !srvtool::numberOption(o, "--level", 0, 100, 2, level) ||
      !srvtool::numberOption(o, "--limit", 0, 100, 5, limit)) {
    std::fprintf(stderr, "usage: srvtool logsend [--gate NAME] [--port P] [--level L] [--limit L] CHANNEL TEXT...\n");
    return 2;
  }
  LiveLogChannel channel(target);
  // setUp() reports success as 1, not as 0 like the calls that return error codes.
  if (channel.setUp(o.plain[0], static_cast<int>(limit)) != 1) {
    std::fprintf(stderr, "srvtool: channel name too long (at most 259 characters)\n");
    return 1;
  }
  // Each argument after the channel name is a text() call of its own: CHANNEL a b makes two calls,
  // while CHANNEL "a b" makes one.
  for (std::size_t i = 1; i < o.plain.size(); ++i) channel.text(static_cast<int>(level), o.plain[i]);
  // Asked before close(), since an open socket is the sign that the gate was found set. A gate
  // that is not set gives a message, but the exit status stays 0.
  const bool sent = channel.socketOpen();
  channel.close();
  if (!sent) std::fprintf(stderr, "srvtool: the gate %s is not set; nothing sent\n", target.gate.c_str());
  return 0;
}

int runGate(cli::Context&, const std::vector<std::string>& args) {
  srvtool::Options o;
  swarmelsrv::LiveLogTarget target;
  if (!srvtool::parseOptions(args, {"--gate"}, o) || o.plain.size() > 1 || !srvtool::liveLogTargetFor(o, target)) {
    std::fprintf(stderr, "usage: srvtool gate [--gate NAME] [show|set|reset|remove]\n");
    return 2;
  }
  const std::string what = o.plain.empty() ? "show" : o.plain[0];
  platform::NamedEvent gate;
  uint32_t rc = 0;
  if (what == "show") {
    rc = platform::NamedEvent::open(target.gate, gate);
    // For "show" a missing event is an answer and not a failure, so the exit status is 0. "reset"
    // has no such case and reports any error of open().
    if (rc == platform::kErrorFileNotFound) {
      std::printf("absent\n");
      return 0;
    }
    if (rc == 0) std::printf("%s\n", gate.state() == platform::NamedEvent::State::Set ? "set" : "reset");
  } else if (what == "set") {
    // "set" goes through create() and "reset" through open(), so resetting does not bring a gate
    // into being.
    rc = platform::NamedEvent::create(target.gate, true, gate);
    if (rc == 0) rc = gate.set();
  } else if (what == "reset") {
    rc = platform::NamedEvent::open(target.gate, gate);
    if (rc == 0) rc = gate.reset();
  } else if (what == "remove") {
    rc = platform::NamedEvent::remove(target.gate);
  } else {
    std::fprintf(stderr, "usage: srvtool gate [--gate NAME] [show|set|reset|remove]\n");
    return 2;
  }
  if (rc != 0) std::fprintf(stderr, "srvtool: gate %s: %s failed (%u)\n", target.gate.c_str(), what.c_str(), rc);
  return rc == 0 ? 0 : 1;
}

}  // namespace

KX_CLI_COMMAND("logview", "logview [--gate NAME] [--port P] [--count N]", runLogview);
KX_CLI_COMMAND("logsend", "logsend [--gate NAME] [--port P] [--level L] [--limit L] CHANNEL TEXT...", runLogsend);
KX_CLI_COMMAND("gate", "gate [--gate NAME] [show|set|reset|remove]", runGate);
