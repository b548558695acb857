// srvtool conn listen|send: throughput of one virtual connection between two processes.
//
//   conn listen [--bind ADDR] [--port P] [--port-file F] [--mode stream|reqrep] [--chunk BYTES]
//               [--window W]
//       accepts one connection on virtual port 23107 and
//         stream: receives exact-length chunks until the sender closes;
//         reqrep: answers each 32-byte request with a 32-byte header and a payload of `chunk`
//                 bytes (one gather send), until the sender closes.
//   conn send ADDR:PORT [--mode stream|reqrep] [--bytes N] [--chunk BYTES] [--window W]
//         stream: sends N bytes (zeros) in gather sends of {32 bytes, chunk - 32 bytes};
//         reqrep: asks until N payload bytes came back, one request outstanding.
// Both print "bytes", "seconds" and "throughput_mb_s" (10^6 bytes per second); reqrep senders
// also "exchanges_per_s". Chunk default 524288; W (1..16, default 1) operations are kept in
// flight in stream mode.
#include <arpa/inet.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/completion_port.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/win_error.h"
#include "swarmelconn/instance.h"
#include "swarmelsrv/transfer/peer_request.h"
#include "tools/cli/command_registry.h"
#include "tools/srvtool/fail.h"

namespace {

using swarmelconn::VBuf;
using swarmelconn::VOverlapped;

constexpr uint64_t kListenerNode = 1;
constexpr uint64_t kSenderNode = 2;
constexpr uint32_t kWaitMs = 30000;

struct Options {
  std::string mode = "stream";
  std::string bind = "127.0.0.1";
  std::string target;
  std::string portFile;
  uint32_t port = 0;
  uint64_t bytes = 1ull << 30;
  uint32_t chunk = 512 * 1024;
  uint32_t window = 1;  // stream mode: operations kept in flight
};

bool parse(const std::vector<std::string>& args, size_t from, Options& o) try {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool more = i + 1 < args.size();
    if (a == "--mode" && more) o.mode = args[++i];
    else if (a == "--bind" && more) o.bind = args[++i];
    else if (a == "--port" && more) o.port = static_cast<uint32_t>(std::stoul(args[++i]));
    else if (a == "--port-file" && more) o.portFile = args[++i];
    else if (a == "--bytes" && more) o.bytes = std::stoull(args[++i]);
    else if (a == "--chunk" && more) o.chunk = static_cast<uint32_t>(std::stoul(args[++i]));
    else if (a == "--window" && more) o.window = static_cast<uint32_t>(std::stoul(args[++i]));
    else if (o.target.empty() && a[0] != '-') o.target = a;
    else return false;
  }
  return (o.mode == "stream" || o.mode == "reqrep") && o.chunk > swarmelsrv::kPeerRequestBytes && o.port <= 65535 &&
         o.window >= 1 && o.window <= 16;
} catch (const std::exception&) {  // a number that does not parse
  return false;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(uint64_t bytes, double s) {
  std::printf("bytes %" PRIu64 "\nseconds %.3f\nthroughput_mb_s %.1f\n", bytes, s, bytes / s / 1e6);
}

// Waits for the completion of `ov`; false (after a message) on failure or time-out.
bool await(platform::CompletionPort& port, VOverlapped& ov, uint32_t& bytes, const char* what) {
  auto c = port.get(kWaitMs);
  if (!c || c->overlapped != &ov) {
    std::fprintf(stderr, "srvtool: %s: no completion\n", what);
    return false;
  }
  bytes = c->bytes;
  if (ov.code != 0) {
    srvtool::fail(what, ov.code);
    return false;
  }
  return true;
}

int listen(const Options& o) {
  swarmelconn::Config config;
  config.localPort = static_cast<uint16_t>(o.port);
  config.node = kListenerNode;
  if (inet_pton(AF_INET, o.bind.c_str(), &config.bindAddress) != 1) return 2;
  swarmelconn::Instance vnet(config);
  platform::CompletionPort accepts, io;
  if (uint32_t rc = vnet.start()) return srvtool::fail("start", rc);
  if (vnet.listen(swarmelsrv::kPeerVirtualPort, &accepts, 0, nullptr, nullptr) != 0)
    return srvtool::fail("listen", swarmelconn::lastError());
  if (!o.portFile.empty()) std::ofstream(o.portFile) << vnet.boundPort() << "\n";
  std::printf("port %u\n", vnet.boundPort());
  std::fflush(stdout);
  auto accepted = accepts.get(platform::kInfinite);
  if (!accepted) return srvtool::fail("accept", platform::kErrorOperationAborted);
  auto* record = static_cast<swarmelconn::AcceptedConnection*>(accepted->overlapped);
  int64_t socket = record->socket;
  swarmelconn::freeAccepted(record);
  vnet.ioBind(socket, &io, 1);

  uint64_t total = 0;
  auto start = std::chrono::steady_clock::now();
  if (o.mode == "stream") {
    // Receives of exactly one chunk each, `window` of them queued; a short one ends the stream.
    std::vector<std::vector<char>> bufs(o.window, std::vector<char>(o.chunk));
    std::vector<VOverlapped> ovs(o.window);
    for (uint32_t i = 0; i < o.window; ++i)
      if (vnet.vrecv(socket, bufs[i].data(), o.chunk, &ovs[i]) != 0)
        return srvtool::fail("receive", swarmelconn::lastError());
    for (uint32_t next = 0;; next = (next + 1) % o.window) {
      uint32_t got = 0;
      if (!await(io, ovs[next], got, "receive")) return 1;
      total += got;
      if (got < o.chunk) break;
      if (vnet.vrecv(socket, bufs[next].data(), o.chunk, &ovs[next]) != 0)
        return srvtool::fail("receive", swarmelconn::lastError());
    }
  } else {
    std::vector<char> buf(o.chunk);
    for (;;) {
      VOverlapped ov;
      uint32_t got = 0;
      if (vnet.vrecv(socket, buf.data(), swarmelsrv::kPeerRequestBytes, &ov) != 0)
        return srvtool::fail("receive", swarmelconn::lastError());
      if (!await(io, ov, got, "receive")) return 1;
      if (got < swarmelsrv::kPeerRequestBytes) break;  // the sender closed
      swarmelsrv::PeerRequest request = swarmelsrv::decodePeerRequest(reinterpret_cast<uint8_t*>(buf.data()));
      request.length = o.chunk;
      uint8_t header[swarmelsrv::kPeerRequestBytes];
      swarmelsrv::encodePeerRequest(request, header);
      VBuf bufs[2] = {{sizeof header, reinterpret_cast<char*>(header)}, {o.chunk, buf.data()}};
      VOverlapped sent;
      if (vnet.vsend(socket, bufs, 2, &sent) != 0) return srvtool::fail("send", swarmelconn::lastError());
      if (!await(io, sent, got, "send")) return 1;
      total += o.chunk;
    }
  }
  // Ask nothing more: the receives still queued complete with 995 on close.
  report(total, seconds(start));
  vnet.closeSocket(socket);
  vnet.shutdown();
  return 0;
}

int send(const Options& o) {
  auto colon = o.target.rfind(':');
  if (colon == std::string::npos) return 2;
  swarmelconn::BuddyItemEx peer;
  peer.node = kListenerNode;
  if (inet_pton(AF_INET, o.target.substr(0, colon).c_str(), &peer.block.address2) != 1) return 2;
  peer.block.address1 = peer.block.address2;
  uint32_t port = platform::parseProfileInt(o.target.substr(colon + 1));
  if (port == 0 || port > 65535) return 2;
  peer.block.word2 = static_cast<uint16_t>(port);

  swarmelconn::Config config;
  config.localPort = 0;
  config.node = kSenderNode;
  swarmelconn::Instance vnet(config);
  platform::CompletionPort io;
  if (uint32_t rc = vnet.start()) return srvtool::fail("start", rc);
  vnet.setPeerInfo(peer);
  VOverlapped connect;
  if (vnet.connectPeer(kListenerNode, swarmelsrv::kPeerVirtualPort, 5, &io, 0, &connect) != 0)
    return srvtool::fail("connect", swarmelconn::lastError());
  auto c = io.get(kWaitMs);
  if (!c || connect.socket < 0) return srvtool::fail(o.target, c ? connect.code : platform::kWsaeTimedOut);
  int64_t socket = connect.socket;
  vnet.ioBind(socket, &io, 1);

  std::vector<char> payload(o.chunk);
  uint64_t total = 0, exchanges = 0;
  auto start = std::chrono::steady_clock::now();
  if (o.mode == "stream") {
    // Gather sends of {32 bytes, chunk - 32 bytes}, `window` of them in flight.
    std::vector<VOverlapped> ovs(o.window);
    uint64_t queued = 0;
    uint32_t inFlight = 0;
    for (uint32_t next = 0; total < o.bytes; next = (next + 1) % o.window) {
      while (inFlight < o.window && queued < o.bytes) {
        uint32_t slot = (next + inFlight) % o.window;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(o.chunk, o.bytes - queued));
        uint32_t head = std::min<uint32_t>(n, swarmelsrv::kPeerRequestBytes);
        VBuf bufs[2] = {{head, payload.data()}, {n - head, payload.data() + head}};
        if (vnet.vsend(socket, bufs, 2, &ovs[slot]) != 0) return srvtool::fail("send", swarmelconn::lastError());
        queued += n;
        ++inFlight;
      }
      uint32_t got = 0;
      if (!await(io, ovs[next], got, "send")) return 1;
      total += got;
      --inFlight;
    }
  }
  while (o.mode == "reqrep" && total < o.bytes) {
    uint32_t got = 0;
    swarmelsrv::PeerRequest request;
    request.type = swarmelsrv::kTypeSectorRun;
    request.setArguments(static_cast<uint32_t>(exchanges), static_cast<uint32_t>(exchanges));
    uint8_t bytes[swarmelsrv::kPeerRequestBytes];
    swarmelsrv::encodePeerRequest(request, bytes);
    if (vnet.vsend(socket, reinterpret_cast<char*>(bytes), sizeof bytes, nullptr) != sizeof bytes)
      return srvtool::fail("request", swarmelconn::lastError());
    VOverlapped head, body;
    if (vnet.vrecv(socket, reinterpret_cast<char*>(bytes), sizeof bytes, &head) != 0)
      return srvtool::fail("receive", swarmelconn::lastError());
    if (!await(io, head, got, "reply header") || got != sizeof bytes) return 1;
    uint32_t length = swarmelsrv::decodePeerRequest(bytes).length;
    if (length > o.chunk) return srvtool::fail("reply header", platform::kErrorInvalidData);
    if (vnet.vrecv(socket, payload.data(), length, &body) != 0) return srvtool::fail("receive", swarmelconn::lastError());
    if (!await(io, body, got, "reply payload") || got != length) return 1;
    total += length;
    ++exchanges;
  }
  double s = seconds(start);
  report(total, s);
  if (o.mode == "reqrep") std::printf("exchanges_per_s %.0f\n", exchanges / s);
  vnet.closeSocket(socket);
  vnet.shutdown();
  return 0;
}

int conn(cli::Context&, const std::vector<std::string>& args) {
  Options o;
  if (args.empty() || !parse(args, 1, o)) return 2;
  if (args[0] == "listen") return listen(o);
  if (args[0] == "send" && !o.target.empty()) return send(o);
  return 2;
}

KX_CLI_COMMAND("conn",
               "conn listen [--bind ADDR] [--port P] [--port-file F] [--mode stream|reqrep] [--chunk BYTES] [--window W] | "
               "conn send ADDR:PORT [--mode stream|reqrep] [--bytes N] [--chunk BYTES] [--window W]",
               conn);

}  // namespace
