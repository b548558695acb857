// fake-peer: a scripted peer of the transfer service's peer protocol, over the connection
// library's transport.
//
//   fake-peer ask --to A:P --id HEX --type T [--flags F] [--arg N] [--offset O --length L]
//                 [--first S --last S] [--length-field N] [--send-bytes N] [--decode] [--out FILE]
//       sends one request (any type, also malformed: --length-field sets the length field,
//       --send-bytes sends only the first N bytes and half-closes), prints
//       "reply type=T flags=F length=L argument=A" and "payload N", or "closed" when the other
//       side ends the connection without a reply. --out writes the payload; with --decode a
//       sector run is deciphered (flag 0x0100) and inflated (flag 0x0001) first.
//   fake-peer torrent --to A:P --id HEX --out FILE
//       fetches the checksum list (type 123) and every chunk (type 1) over one connection,
//       checks each chunk's CRC and writes the container; prints "chunks N bytes B".
//   fake-peer bench --to A:P --id HEX [--connections N] [--flags F] [--run SECTORS]
//       pulls the whole folder by sector runs of --run sectors (default 16, 512 KiB; folders
//       whose files are all multiples of that size are pulled whole) over N connections (default
//       4); the sector count comes from a type 2 bitmap. Prints "bytes B wire W ms T MBps R"
//       (B the raw bytes) and exits 1 when a run came back empty.
//   fake-peer serve FOLDER --id HEX [--port P] [--port-file F] [--corrupt-sector K|all]
//                 [--forge-container] [--wrong-id] [--short-payload] [--announce-length L]
//       answers like a seeder of FOLDER until SIGTERM or SIGINT; without --quiet prints
//       "range FIRST-LAST" for each sector run asked.
//   fake-peer hellos --to A:P --count N [--wait-closed SECONDS]
//       opens N connections that send the connection library's hello and never a request;
//       prints "accepted A refused R" (refused: the handshake's status 1; other outcomes count
//       as "failed F") and holds the accepted ones. With --wait-closed it then waits until the
//       engine has closed every accepted one: "closed A in MS ms", or "open K after S s" and
//       exit 1.
// Common: --node N (own node id), --bind A (address own sockets bind), --key TEXT (the cipher
// key; default the build's), --quiet.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake-peer/hello_only.h"
#include "testing/fake-peer/peer_link.h"
#include "testing/fake-peer/peer_wire.h"
#include "testing/fake-peer/seeder.h"
#include "testing/fakekit/fake_program.h"

#ifndef FAKE_PEER_KEY
#define FAKE_PEER_KEY "SwarmelTestRc4Key0123456789ABCDE"
#endif

namespace fakepeer {
namespace {

constexpr uint64_t kMaxPayload = 2u << 20;  // what this peer receives at most

struct Args {
  std::string command;
  std::string folder;
  std::map<std::string, std::string> values;
  bool has(const char* k) const { return values.count(k) != 0; }
  std::string get(const char* k, const std::string& fallback = "") const {
    auto it = values.find(k);
    return it == values.end() ? fallback : it->second;
  }
  bool number(const char* k, uint64_t& out) const {
    if (!has(k)) return true;
    const std::string& v = values.at(k);
    char* end = nullptr;
    out = std::strtoull(v.c_str(), &end, 0);
    return !v.empty() && *end == '\0';
  }
  bool parseNumbers(std::initializer_list<std::pair<const char*, uint64_t*>> list) const {
    for (const auto& [k, p] : list)
      if (!number(k, *p)) return false;
    return true;
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: fake-peer ask|torrent|bench --to A:P --id HEX [options]\n"
               "       fake-peer serve FOLDER --id HEX [--port P] [--port-file F] [knobs]\n");
  return 2;
}

bool parseTarget(const std::string& text, uint32_t& address, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &a) != 1) return false;
  const unsigned long p = std::strtoul(text.c_str() + colon + 1, nullptr, 10);
  if (p == 0 || p > 65535) return false;
  address = a.s_addr;
  port = uint16_t(p);
  return true;
}

uint32_t bindAddress(const Args& args) {
  in_addr a{};
  if (args.has("--bind") && inet_pton(AF_INET, args.get("--bind").c_str(), &a) == 1) return a.s_addr;
  return 0;
}

uint64_t ownNode(const Args& args) {
  uint64_t node = 0x0000F4CE00000001ull;
  args.number("--node", node);
  return node & 0xFFFFFFFFFFFFull;
}

struct Session {
  Link link;
  std::unique_ptr<Conn> conn;
  explicit Session(const Args& args) : link(ownNode(args), bindAddress(args), 0) {}
};

std::unique_ptr<Conn> open(Link& link, const Args& args) {
  uint32_t address = 0;
  uint16_t port = 0;
  if (!parseTarget(args.get("--to"), address, port)) {
    std::fprintf(stderr, "fake-peer: --to A:P\n");
    return nullptr;
  }
  uint32_t error = 0;
  auto conn = link.connect(address, port, &error);
  if (!conn) std::fprintf(stderr, "fake-peer: connect failed (%u)\n", error);
  return conn;
}

// One exchange: the header and (when it announces one, within kMaxPayload) its payload.
// false when the other side closed or failed.
bool exchange(Conn& conn, const Header& request, Header& reply, std::vector<uint8_t>& payload) {
  uint8_t bytes[32];
  encodeHeader(request, bytes);
  if (!conn.sendAll(bytes, 32)) return false;
  if (conn.receive(bytes, 32, 60000) != 32) return false;
  reply = decodeHeader(bytes);
  payload.clear();
  if (reply.length == 0) return true;
  if (reply.length > kMaxPayload) return false;
  payload.resize(reply.length);
  return conn.receive(payload.data(), payload.size(), 60000) == int64_t(payload.size());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), long(data.size()));
  return bool(out);
}

bool requestFromArgs(const Args& args, Header& h) {
  uint64_t type = 0, flags = 0, arg = 0, offset = 0, length = 0, first = 0, last = 0, field = 0;
  if (!args.parseNumbers({{"--type", &type}, {"--flags", &flags}, {"--arg", &arg}, {"--offset", &offset},
                          {"--length", &length}, {"--first", &first}, {"--last", &last},
                          {"--length-field", &field}}))
    return false;
  if (!parseId(args.get("--id"), h.id)) return false;
  h.type = uint8_t(type);
  h.flags = uint16_t(flags);
  h.length = uint32_t(field);
  h.argument = arg;
  if (args.has("--offset") || args.has("--length")) h.argument = halves(uint32_t(offset), uint32_t(length));
  if (args.has("--first") || args.has("--last")) h.argument = halves(uint32_t(first), uint32_t(last));
  return true;
}

int ask(const Args& args) {
  Header request;
  if (!requestFromArgs(args, request)) return usage();
  Session s(args);
  if (s.link.start() != 0) return 1;
  auto conn = open(s.link, args);
  if (!conn) return 1;
  uint8_t bytes[32];
  encodeHeader(request, bytes);
  uint64_t sendBytes = 32;
  args.number("--send-bytes", sendBytes);
  if (sendBytes > 32) sendBytes = 32;
  if (!conn->sendAll(bytes, sendBytes)) return 1;
  if (sendBytes < 32) conn->halfClose();
  const int64_t got = conn->receive(bytes, 32, 60000);
  if (got != 32) {
    std::printf("closed\n");
    return 0;
  }
  Header reply = decodeHeader(bytes);
  std::printf("reply type=%u flags=0x%04x length=%u argument=%" PRIu64 "\n", reply.type, reply.flags, reply.length,
              reply.argument);
  std::vector<uint8_t> payload;
  if (reply.length > kMaxPayload) {
    std::printf("payload refused (announced %u)\n", reply.length);
    return 1;
  }
  payload.resize(reply.length);
  if (reply.length && conn->receive(payload.data(), payload.size(), 60000) != int64_t(payload.size())) {
    std::printf("payload cut\n");
    return 1;
  }
  std::printf("payload %zu\n", payload.size());
  if (args.has("--decode") && reply.type == 3 && !payload.empty()) {
    if (reply.flags & 0x0100) rc4(args.get("--key", FAKE_PEER_KEY), payload.data(), payload.size());
    if (reply.flags & 0x0001) {
      std::vector<uint8_t> raw;
      if (!unpackRange(payload, raw)) {
        std::printf("payload not a packed run\n");
        return 1;
      }
      payload = std::move(raw);
    }
  }
  if (args.has("--out") && !writeFile(args.get("--out"), payload)) return 1;
  return 0;
}

int torrent(const Args& args) {
  Header request;
  if (!parseId(args.get("--id"), request.id) || !args.has("--out")) return usage();
  Session s(args);
  if (s.link.start() != 0) return 1;
  auto conn = open(s.link, args);
  if (!conn) return 1;
  Header reply;
  std::vector<uint8_t> list;
  request.type = 123;
  if (!exchange(*conn, request, reply, list) || list.size() < 12) {
    std::printf("no checksum list\n");
    return 1;
  }
  auto u32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
  const uint32_t size = u32(list.data()), chunk = u32(list.data() + 4);
  if (chunk == 0 || list.size() != 8 + 4 * uint64_t(size / chunk)) {
    std::printf("invalid checksum list\n");
    return 1;
  }
  const uint32_t n = size / chunk;
  std::vector<uint8_t> container;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = i * chunk, length = i + 1 == n ? size - offset : chunk;
    request.type = 1;
    request.argument = halves(offset, length);
    std::vector<uint8_t> bytes;
    if (!exchange(*conn, request, reply, bytes) || bytes.size() != length ||
        chunkCrc(bytes.data(), bytes.size()) != u32(list.data() + 8 + 4 * i)) {
      std::printf("chunk %u bad\n", i);
      return 1;
    }
    container.insert(container.end(), bytes.begin(), bytes.end());
  }
  if (!writeFile(args.get("--out"), container)) return 1;
  std::printf("chunks %u bytes %zu\n", n, container.size());
  return 0;
}

int bench(const Args& args) {
  Header request;
  uint64_t connections = 4, flags = 0, run = 16;
  if (!parseId(args.get("--id"), request.id) ||
      !args.parseNumbers({{"--connections", &connections}, {"--flags", &flags}, {"--run", &run}}) || connections == 0 ||
      connections > 256 || run == 0 || run > 64)
    return usage();
  const std::string key = args.get("--key", FAKE_PEER_KEY);
  Session s(args);
  if (s.link.start() != 0) return 1;
  std::vector<std::unique_ptr<Conn>> conns;
  for (uint64_t i = 0; i < connections; ++i) {
    conns.push_back(open(s.link, args));
    if (!conns.back()) return 1;
  }
  Header reply;
  std::vector<uint8_t> bitmap;
  request.type = 2;
  if (!exchange(*conns[0], request, reply, bitmap) || bitmap.empty()) {
    std::printf("no bitmap\n");
    return 1;
  }
  uint64_t sectors = 0;
  for (uint8_t b : bitmap) sectors += uint64_t(__builtin_popcount(b));
  std::atomic<uint64_t> next{0}, raw{0}, wire{0}, failed{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (auto& conn : conns) {
    threads.emplace_back([&, c = conn.get()] {
      Header r = request;
      r.type = 3;
      r.flags = uint16_t(flags);
      Header answer;
      std::vector<uint8_t> payload, unpacked;
      for (;;) {
        const uint64_t first = next.fetch_add(run);
        if (first >= sectors) return;
        r.argument = halves(uint32_t(first), uint32_t(std::min(sectors - 1, first + run - 1)));
        if (!exchange(*c, r, answer, payload) || payload.empty()) {
          ++failed;
          return;
        }
        wire += payload.size();
        if (flags & 0x0100) rc4(key, payload.data(), payload.size());
        if (flags & 0x0001) {
          if (!unpackRange(payload, unpacked)) {
            ++failed;
            return;
          }
          raw += unpacked.size();
        } else {
          raw += payload.size();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("sectors %" PRIu64 " bytes %" PRIu64 " wire %" PRIu64 " ms %.0f MBps %.1f\n", sectors, raw.load(),
              wire.load(), ms, raw.load() / (ms / 1000) / 1e6);
  if (failed) std::printf("failed runs %" PRIu64 "\n", failed.load());
  return failed ? 1 : 0;
}

int serve(const Args& args) {
  SeedOptions options;
  options.folder = args.folder;
  options.key = args.get("--key", FAKE_PEER_KEY);
  options.forgeContainer = args.has("--forge-container");
  options.wrongId = args.has("--wrong-id");
  options.shortPayload = args.has("--short-payload");
  options.quiet = args.has("--quiet");
  uint64_t port = 0, announce = 0;
  if (options.folder.empty() || !parseId(args.get("--id"), options.id) ||
      !args.parseNumbers({{"--port", &port}, {"--announce-length", &announce}}) || port > 65535)
    return usage();
  if (args.has("--announce-length")) options.announceLength = uint32_t(announce);
  if (args.has("--corrupt-sector")) {
    const std::string k = args.get("--corrupt-sector");
    options.corruptSector = k == "all" ? SeedOptions::kAllSectors : int64_t(std::strtoull(k.c_str(), nullptr, 10));
  }
  Seeder seeder(options);
  if (const uint32_t rc = seeder.open()) {
    std::fprintf(stderr, "fake-peer: cannot open %s (%u)\n", options.folder.c_str(), rc);
    return 1;
  }
  Link link(ownNode(args), bindAddress(args), uint16_t(port));
  if (link.start() != 0 || link.serve([&](Conn& conn) { seeder.answer(conn); }) != 0) {
    std::fprintf(stderr, "fake-peer: cannot listen\n");
    return 1;
  }
  fakekit::stopOnSignals();
  fakekit::writePortFile(args.get("--port-file"), link.boundPort());
  if (!options.quiet) std::printf("listening %u\n", link.boundPort());
  std::fflush(stdout);
  while (!fakekit::stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  link.stop();
  return 0;
}

int hellos(const Args& args) {
  uint32_t address = 0;
  uint16_t port = 0;
  uint64_t count = 0, wait = 0, node = 0x0000F100D0000001ull;
  if (!parseTarget(args.get("--to"), address, port) || !args.parseNumbers({{"--count", &count}, {"--wait-closed", &wait},
                                                                            {"--node", &node}}))
    return usage();
  std::vector<int> held;
  uint64_t refused = 0, failed = 0;
  for (uint64_t i = 0; i < count; ++i) {
    int fd = -1;
    const int status = helloOnly(bindAddress(args), address, port, node, fd);
    if (status == 0) held.push_back(fd);
    else if (status == 1) ++refused;
    else ++failed;
  }
  std::printf("accepted %zu refused %" PRIu64 " failed %" PRIu64 "\n", held.size(), refused, failed);
  std::fflush(stdout);
  if (!args.has("--wait-closed")) {
    for (int fd : held) ::close(fd);
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(wait);
  std::vector<int> open = held;
  while (!open.empty() && std::chrono::steady_clock::now() < end) {
    std::vector<int> still;
    for (int fd : open) {
      if (closedByPeer(fd, 0)) ::close(fd);
      else still.push_back(fd);
    }
    open.swap(still);
    if (!open.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (int fd : open) ::close(fd);
  if (!open.empty()) {
    std::printf("open %zu after %" PRIu64 " s\n", open.size(), wait);
    return 1;
  }
  std::printf("closed %zu in %lld ms\n", held.size(), static_cast<long long>(ms.count()));
  return 0;
}

}  // namespace
}  // namespace fakepeer

int main(int argc, char** argv) {
  using namespace fakepeer;
  if (argc < 2) return usage();
  Args args;
  args.command = argv[1];
  int i = 2;
  if (args.command == "serve") {
    if (argc < 3) return usage();
    args.folder = argv[2];
    i = 3;
  }
  static const char* const kFlags[] = {"--decode", "--forge-container", "--wrong-id", "--short-payload", "--quiet"};
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    bool flag = false;
    for (const char* f : kFlags) flag = flag || a == f;
    if (flag) {
      args.values[a] = "1";
    } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
      args.values[a] = argv[++i];
    } else {
      return usage();
    }
  }
  if (args.command == "ask") return ask(args);
  if (args.command == "torrent") return torrent(args);
  if (args.command == "bench") return bench(args);
  if (args.command == "hellos") return hellos(args);
  if (args.command == "serve") return serve(args);
  return usage();
}
