// kxtool gm HOST PORT CMD [u32...] [--repeat N] [--clients C] [--wait MS]: sends one frame of the local
// command port (header with magic "g.m.", version 256, then the words as the body) and prints the
// decoded reply: "cmd=C length=L", then per command the id list, the task records
// ("gid rate left todo total done state percent name") or the statistics message; other bodies
// as u32 words. With --repeat it sends the frame N times per connection, each after the
// previous reply, on C connections at once (default 1), and prints the round trips per second
// instead; any peer that answers with a frame of its total length will do (an echo server
// answers a bare header with itself).
// Exit status: 0 answered, 1 no connection or no reply within the wait (--wait, 3 s), 2 usage.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "include/msg/publicmsg.pb.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/servers/cmdserver/gm_protocol.h"
#include "platform/little_endian.h"
#include "tools/cli/cli_args.h"
#include "tools/cli/command_registry.h"

namespace {

// How long each read of a reply may wait; a caller that knows the server busy gives more.
int g_replyWaitMs = 3000;

int usage() {
  std::fprintf(stderr, "usage: kxtool gm HOST PORT CMD [u32...] [--repeat N] [--clients C] [--wait MS]\n");
  return 2;
}

int Connect(const std::string& host, uint16_t port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

bool ReadN(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, g_replyWaitMs) <= 0) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// One reply frame; a declared length outside 40..16 MiB ends the read.
std::optional<std::vector<uint8_t>> ReadReply(int fd) {
  std::vector<uint8_t> frame(kestrix::kGmHeaderSize);
  if (!ReadN(fd, frame.data(), frame.size())) return std::nullopt;
  const uint32_t length = kestrix::GmTotalLength(frame.data());
  if (length < kestrix::kGmHeaderSize || length > (16u << 20)) return frame;
  frame.resize(length);
  if (!ReadN(fd, frame.data() + kestrix::kGmHeaderSize, length - kestrix::kGmHeaderSize)) return std::nullopt;
  return frame;
}

// A bounded cursor for printing; false when the bytes run out.
struct Cursor {
  const std::vector<uint8_t>& b;
  size_t at = kestrix::kGmHeaderSize;
  bool U32(uint32_t& v) {
    if (b.size() - at < 4) return false;
    v = platform::loadU32(b.data() + at);
    at += 4;
    return true;
  }
  bool U64(uint64_t& v) {
    if (b.size() - at < 8) return false;
    v = platform::loadU64(b.data() + at);
    at += 8;
    return true;
  }
};

void Print(const std::vector<uint8_t>& r) {
  const uint32_t command = kestrix::GmCommandOf(r.data());
  std::printf("cmd=%u length=%u\n", command, kestrix::GmTotalLength(r.data()));
  Cursor c{r};
  uint32_t m = 0;
  if (command == kestrix::GM_CMD_GET_TASK_INFO || command == kestrix::GM_CMD_GET_TASK_INFO2) {
    if (!c.U32(m)) return;
    std::printf("tasks=%u\n", m);
    for (uint32_t i = 0; i < m; ++i) {
      uint32_t gid, rate, left, n, state, bits;
      uint64_t todo, total, done;
      if (!c.U32(gid) || !c.U32(rate) || !c.U32(left) || !c.U64(todo) || !c.U64(total) || !c.U64(done) || !c.U32(n) ||
          (r.size() - c.at) / 2 < size_t(n) + 1)
        return std::puts("(cut)"), void();
      std::u16string name;
      for (uint32_t k = 0; k < n; ++k) name.push_back(char16_t(platform::loadU16(r.data() + c.at + 2 * k)));
      c.at += 2 * (size_t(n) + 1);
      if (!c.U32(state) || !c.U32(bits)) return std::puts("(cut)"), void();
      float percent;
      std::memcpy(&percent, &bits, 4);
      std::printf("%u %u %u %llu %llu %llu %u %.2f %s\n", gid, rate, left, (unsigned long long)todo,
                  (unsigned long long)total, (unsigned long long)done, state, double(percent),
                  WideToUtf8(name).c_str());
    }
    return;
  }
  if (command == kestrix::GM_CMD_GET_BURYPOINT) {
    uint32_t size = 0;
    if (!c.U32(size) || size > r.size() - c.at) return;
    vyr_msg::trovgamemgr::publicmsg::mg_burypoint_rsp message;
    if (!message.ParseFromArray(r.data() + c.at, int(size))) return std::puts("(not parsed)"), void();
    std::printf("limit=%s\nlastutime=%s\n", message.limit().c_str(), message.lastutime().c_str());
    return;
  }
  uint32_t w;
  while (c.U32(w)) std::printf("%u\n", w);
}

int Bench(const std::string& host, uint16_t port, const std::vector<uint8_t>& frame, uint32_t repeat, uint32_t clients) {
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t k = 0; k < clients; ++k)
    threads.emplace_back([&] {
      const int fd = Connect(host, port);
      if (fd < 0) return void(failed = true);
      for (uint32_t i = 0; i < repeat && !failed; ++i)
        if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size()) || !ReadReply(fd))
          failed = true;
      ::close(fd);
    });
  for (auto& t : threads) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (failed) {
    std::fprintf(stderr, "round trips failed\n");
    return 1;
  }
  std::printf("round trips=%u seconds=%.3f rate=%.0f/s\n", repeat * clients, s, repeat * clients / s);
  return 0;
}

int runGm(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() < 3) return usage();
  uint32_t port = 0, command = 0, repeat = 0, clients = 1;
  if (!cli::parseU32("kxtool", args[1], port) || port == 0 || port > 65535 ||
      !cli::parseU32("kxtool", args[2], command))
    return usage();
  std::vector<uint32_t> words;
  for (size_t i = 3; i < args.size(); ++i) {
    uint32_t v = 0;
    if (args[i] == "--repeat" || args[i] == "--clients" || args[i] == "--wait") {
      if (i + 1 >= args.size() || !cli::parseU32("kxtool", args[i + 1], v) || v == 0) return usage();
      if (args[i] == "--wait") {
        if (v > 3600000) return usage();
        g_replyWaitMs = int(v);
      } else {
        (args[i] == "--repeat" ? repeat : clients) = v;
      }
      ++i;
    } else if (cli::parseU32("kxtool", args[i], v)) {
      words.push_back(v);
    } else {
      return usage();
    }
  }
  std::vector<uint8_t> frame(kestrix::kGmHeaderSize + 4 * words.size(), 0);
  platform::storeU32(frame.data() + kestrix::kGmOffMagic, kestrix::kGmMagic);
  platform::storeU32(frame.data() + kestrix::kGmOffLength, uint32_t(frame.size()));
  platform::storeU32(frame.data() + kestrix::kGmOffCommand, command);
  platform::storeU32(frame.data() + kestrix::kGmOffVersion, kestrix::kGmVersion);
  for (size_t i = 0; i < words.size(); ++i) platform::storeU32(frame.data() + kestrix::kGmHeaderSize + 4 * i, words[i]);
  if (repeat) return Bench(args[0], uint16_t(port), frame, repeat, clients);

  const int fd = Connect(args[0], uint16_t(port));
  if (fd < 0) {
    std::fprintf(stderr, "cannot connect to %s:%u\n", args[0].c_str(), port);
    return 1;
  }
  const bool sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
  const auto reply = sent ? ReadReply(fd) : std::nullopt;
  ::close(fd);
  if (!reply) {
    std::fprintf(stderr, "no reply\n");
    return 1;
  }
  Print(*reply);
  return 0;
}

}  // namespace

KX_CLI_COMMAND("gm", "gm HOST PORT CMD [u32...] [--repeat N] [--clients C] [--wait MS]", runGm);
