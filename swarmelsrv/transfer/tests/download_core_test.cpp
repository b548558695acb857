// DownloadCore against a scripted peer (an in-process PeerNet whose peers answer requests by a
// script) with a driven clock: connection life, reply checks, the torrent fetch with its bounds
// and the container check, the data download into status 3.
#include "swarmelsrv/transfer/download_core.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <fstream>

#include "enginecommon/md5.h"
#include "platform/little_endian.h"
#include "platform/tests/peak_memory.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelsrv/transfer/checksum_list.h"
#include "testing/filestore/image_builder.h"
#include "testing/peer_loop/peer_loop.h"

namespace swarmelsrv {
namespace {

constexpr uint64_t kNode = 0x123456789ull;
constexpr uint64_t kOther = 0x23456789Aull;

struct Reply {
  PeerRequest header;
  std::vector<uint8_t> payload;
};

// The scripted connection library: connect outcomes per node, and a responder per node that
// turns each request into the bytes the peer sends back.
class ScriptedNet final : public PeerNet {
 public:
  using Responder = std::function<std::vector<uint8_t>(const PeerRequest&)>;
  struct Socket {
    uint64_t node;
    uintptr_t key = 0;
    std::deque<uint8_t> inbound;
    bool open = true;
  };

  std::map<uint64_t, uint32_t> kind;  // connect code per node (1..5); missing: refused
  std::map<uint64_t, Responder> responder;
  std::vector<std::pair<uint64_t, uint64_t>> attempts;  // node, time
  std::vector<PeerRequest> requests;
  std::vector<uint64_t> request_nodes;  // the node each request went to
  std::set<uint64_t> silent;            // nodes that never answer (their receives stay pending)
  const MsClock* clock = nullptr;
  platform::CompletionPort* port = nullptr;
  std::map<int64_t, Socket> sockets;
  int64_t next_socket = 100;

  uint32_t connect(uint64_t node, platform::CompletionPort* p, uintptr_t key, swarmelconn::VOverlapped* ov) override {
    port = p;
    attempts.emplace_back(node, clock->nowMs());
    auto k = kind.find(node);
    if (k == kind.end()) {
      ov->code = 10061;
      ov->socket = -1;
    } else {
      ov->code = k->second;
      ov->socket = next_socket;
      sockets[next_socket++] = Socket{node};
    }
    p->post(0, key, ov);
    return 997;
  }
  int bind(int64_t s, platform::CompletionPort*, uintptr_t key) override {
    sockets.at(s).key = key;
    return 0;
  }
  int receive(int64_t s, char* buf, uint32_t len, swarmelconn::VOverlapped* ov) override {
    Socket& k = sockets.at(s);
    if (silent.count(k.node)) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, k.inbound.size()));
    std::copy_n(k.inbound.begin(), n, buf);
    k.inbound.erase(k.inbound.begin(), k.inbound.begin() + n);
    port->post(n, k.key, ov);
    return 0;
  }
  int send(int64_t s, const char* buf, uint32_t len) override {
    Socket& k = sockets.at(s);
    if (!k.open || len != 32) return -1;
    const PeerRequest r = decodePeerRequest(reinterpret_cast<const uint8_t*>(buf));
    requests.push_back(r);
    request_nodes.push_back(k.node);
    auto it = responder.find(k.node);
    if (it != responder.end()) {
      const std::vector<uint8_t> bytes = it->second(r);
      k.inbound.insert(k.inbound.end(), bytes.begin(), bytes.end());
    }
    return 32;
  }
  void close(int64_t s) override { sockets.at(s).open = false; }
  bool peer_address(int64_t, uint32_t* a) override {
    *a = htonl(0x0A000001);  // 10.0.0.1
    return true;
  }
  std::string peer_text(uint64_t node) override { return std::to_string(node); }
};

std::vector<uint8_t> wire(const PeerRequest& request, const std::vector<uint8_t>& payload, uint32_t announced = ~0u) {
  PeerRequest h = request;
  h.length = announced == ~0u ? static_cast<uint32_t>(payload.size()) : announced;
  std::vector<uint8_t> out(32);
  encodePeerRequest(h, out.data());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class StoreStub final : public DownloadFolders {
 public:
  std::map<ContentId, FolderFacts> facts;
  std::vector<std::pair<ContentId, uint32_t>> statuses;
  bool lookup(const uint8_t* id, FolderFacts& out) override {
    ContentId k;
    std::memcpy(k.data(), id, 16);
    auto it = facts.find(k);
    if (it == facts.end()) return false;
    out = it->second;
    return true;
  }
  uint32_t set_status(const uint8_t* id, uint32_t v) override {
    ContentId k;
    std::memcpy(k.data(), id, 16);
    statuses.emplace_back(k, v);
    facts[k].status = static_cast<uint8_t>(v);
    return 0;
  }
};

struct Rig {
  ManualMsClock clock{1000000};
  platform::CompletionPort port;
  ScriptedNet net;
  StoreStub store;
  std::atomic<uint32_t> security{0}, connections{8}, bandwidth{0}, lan_free{1}, no_disk{0}, max_connecting{4};
  std::atomic<uint64_t> node_id{0x1000000001ull};
  std::atomic<uint32_t> more_peers{0};
  std::vector<uint32_t> gateways;
  std::string status_file = testing::TempDir() + "dl_core_status_" + std::to_string(::getpid());
  MemoryCounters memory{status_file};
  std::vector<std::string> lines;
  std::unique_ptr<Rc4Key> cipher;
  std::unique_ptr<DownloadCore> core;
  // Set to put a folder object around the real one (the writer's answers scripted).
  std::function<IFolder*(IFolder* real)> wrap;
  std::function<IFolder*(IFolder* wrapper)> unwrap;

  Rig() {
    net.clock = &clock;
    const uint8_t key[] = "0123456789abcdef0123456789abcdef";
    cipher = std::make_unique<Rc4Key>(key, 32);
    DownloadContext ctx;
    ctx.net = &net;
    ctx.folders = &store;
    ctx.settings = {&security, &connections, &bandwidth, &lan_free, &no_disk, &max_connecting, &node_id, &gateways,
                    &more_peers};
    ctx.cipher = cipher.get();
    ctx.clock = &clock;
    ctx.memory = &memory;
    ctx.log = [this](int, const std::string& l) { lines.push_back(l); };
    ctx.service_log = [this](const std::string& l) { lines.push_back(l); };
    ctx.open_folder = [this](const uint8_t* id, const char* root, const char* state, IFolder** out) {
      const uint32_t rc = fs_open_folder(id, root, state, 1, 1, out);
      if (rc == 0 && wrap) *out = wrap(*out);
      return rc;
    };
    ctx.close_folder = [this](IFolder* f) { return fs_close_folder(unwrap ? unwrap(f) : f); };
    core = std::make_unique<DownloadCore>(std::move(ctx), port);
  }
  void pump() {
    for (int i = 0; i < 100000; ++i) {
      auto c = port.get(0);
      if (!c) return;
      core->handle_completion(*c);
    }
  }
  void add_folder(const ContentId& id, uint8_t status, uint64_t total = 1000, std::u16string root = u"/nowhere") {
    QueueMessage m = QueueMessage::make(kTagFolderAdded, false);
    std::memcpy(m.bytes + 24, id.data(), 16);
    platform::storeU64(m.bytes + 40, total);
    platform::storeU64(m.bytes + 48, total);
    m.bytes[56] = status;
    core->handle_message(m, false);
    store.facts[id] = FolderFacts{status, root, ""};
  }
  void add_source(const ContentId& id, uint64_t key, bool complete) {
    QueueMessage m = QueueMessage::make(kTagSourceAdded, false, id.data());
    platform::storeU64(m.bytes + 24, key);
    platform::storeU16(m.bytes + 34, complete ? 0x8000 : 0);
    core->handle_message(m, false);
  }
  // Maintenance ticks every 4,096 ms until `until`, pumping the port after each.
  void run_until(uint64_t until) {
    while (clock.nowMs() < until) {
      clock.advance(4096);
      core->maintenance_tick();
      pump();
    }
  }
  bool logged(const std::string& part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

ContentId id_of(uint8_t b) {
  ContentId id{};
  id.fill(b);
  return id;
}

// With no connection record a tick reads the memory figures afresh (the interface's own count of
// calls starts over) and logs them with the UDP connect tallies; with a record it does neither.
TEST(DownloadCore, QuietTickRefreshesAndLogsTheMemoryFigures) {
  Rig r;
  auto status = [&](unsigned rss_kb) {
    std::ofstream(r.status_file) << "VmHWM:\t 2000000 kB\nVmRSS:\t " << rss_kb << " kB\nRssAnon:\t 1000 kB\n"
                                 << "VmSwap:\t 24 kB\n";
  };
  status(1234);
  for (int i = 1; i < 60; ++i) ASSERT_EQ(r.memory.next().workingSet, 0u);
  r.clock.advance(4096);
  r.core->maintenance_tick();
  const std::vector<std::string> want = {
      "ws :       1,263,616\r\n", "pws:   2,048,000,000\r\n", "pf :       1,048,576\r\n",
      "ppf:       1,048,576\r\n", "udp: 0 / 0 / 0\r\n================================\r\n\r\n"};
  EXPECT_EQ(r.lines, want);
  // The tick started the interface's count over: its 64th call from here refreshes, not before.
  status(4321);
  for (int i = 1; i < 64; ++i) ASSERT_EQ(r.memory.next().workingSet, 1234u * 1024) << i;
  EXPECT_EQ(r.memory.next().workingSet, 4321u * 1024);

  r.lines.clear();
  r.add_folder(id_of(0x41), 2);
  r.add_source(id_of(0x41), kNode, true);  // a record, never connected (kNode refuses)
  r.clock.advance(4096);
  r.core->maintenance_tick();
  for (const std::string& l : r.lines) EXPECT_EQ(l.find("ws : "), std::string::npos) << l;
  std::remove(r.status_file.c_str());
}

TEST(DownloadCore, ThreeFailedConnectsDeleteTheRecordAfterGrowingWaits) {
  Rig r;
  const ContentId id = id_of(1);
  r.add_folder(id, 0);
  r.add_source(id, kNode, true);
  r.run_until(r.clock.nowMs() + 1200000);
  ASSERT_EQ(r.net.attempts.size(), 3u);
  // Each connect fails at once: the next attempt comes retries x 131,072 ms later (to the tick).
  const uint64_t gap1 = r.net.attempts[1].second - r.net.attempts[0].second;
  const uint64_t gap2 = r.net.attempts[2].second - r.net.attempts[1].second;
  EXPECT_GE(gap1, 131072u);
  EXPECT_LT(gap1, 131072u + 4096);
  EXPECT_GE(gap2, 262144u);
  EXPECT_LT(gap2, 262144u + 4096);
  EXPECT_FALSE(r.core->connection(kNode).exists);
  EXPECT_TRUE(r.logged("failed(0) to connect"));
  EXPECT_TRUE(r.logged("delete s("));
}

TEST(DownloadCore, RelayedConnectIsClosedAndNotRetriedBefore327680) {
  Rig r;
  const ContentId id = id_of(2);
  r.add_folder(id, 0);
  r.add_source(id, kNode, true);
  r.net.kind[kNode] = 3;
  r.run_until(r.clock.nowMs() + 4096);
  ASSERT_EQ(r.net.attempts.size(), 1u);
  const uint64_t first = r.net.attempts[0].second;
  EXPECT_TRUE(r.logged("connected(TCP_T)"));
  EXPECT_FALSE(r.net.sockets.begin()->second.open);
  r.run_until(first + 327680);
  EXPECT_EQ(r.net.attempts.size(), 1u);
  r.run_until(first + 327680 + 131072 + 8192);
  EXPECT_EQ(r.net.attempts.size(), 2u);
}

TEST(DownloadCore, BadRepliesCloseAndRetry) {
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>(const PeerRequest&)> answer;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"other ContentId",
       [](const PeerRequest& q) {
         PeerRequest h = q;
         h.contentId[0] ^= 1;
         return wire(h, {});
       },
       "ContentId inconsistent"},
      {"unknown type",
       [](const PeerRequest& q) {
         PeerRequest h = q;
         h.type = 7;
         return wire(h, {});
       },
       "unknown response"},
      {"another type than asked",
       [](const PeerRequest& q) {
         PeerRequest h = q;
         h.type = kTypeTorrentChunk;
         return wire(h, {});
       },
       "unknown response"},
      {"list announcing 2^31 bytes", [](const PeerRequest& q) { return wire(q, {}, 0x80000000u); }, "announced"},
      {"short header", [](const PeerRequest&) { return std::vector<uint8_t>(20, 0); }, "disconnected"},
  };
  for (const Case& c : cases) {
    Rig r;
    const ContentId id = id_of(3);
    r.add_folder(id, 0);
    r.add_source(id, kNode, true);
    r.net.kind[kNode] = 1;
    r.net.responder[kNode] = c.answer;
    r.run_until(r.clock.nowMs() + 4096);
    const auto v = r.core->connection(kNode);
    EXPECT_TRUE(v.exists) << c.what;
    EXPECT_EQ(v.socket, -1) << c.what;
    EXPECT_EQ(v.retries, 1u) << c.what;
    EXPECT_TRUE(r.logged(c.line)) << c.what;
    EXPECT_EQ(r.core->connection(kNode).kind, 0u) << c.what;
  }
}

TEST(DownloadCore, ProgressOfAnUnknownFolderIsNotFoundAndCleared) {
  Rig r;
  QueueMessage m = QueueMessage::make(kTagProgress, true, id_of(9).data());
  std::memset(m.bytes + 24, 0xAB, 32);
  EXPECT_EQ(r.core->handle_message(m, true), 2u);
  for (int i = 8; i < 40; ++i) EXPECT_EQ(m.bytes[i], 0) << i;
}

// A seeder folder on disk and a leecher root with an empty metadata folder.
struct TorrentFolders {
  std::string seed, leech;
  std::vector<uint8_t> id_bytes;
  ContentId id{};
  std::vector<uint8_t> tor, list;
  testimg::ImageSpec spec;
  explicit TorrentFolders(const std::string& name, uint32_t seed_bytes = 7, size_t big_bytes = 5 * 32768 + 100) {
    seed = testimg::fresh_dir(name + "_seed");
    leech = testimg::fresh_dir(name + "_leech");
    spec.files = {{u"", u"big.bin", testimg::random_bytes(big_bytes, seed_bytes)}, {u"d", u"small.txt", "hello there"}};
    id_bytes = testimg::write_folder(seed, spec);
    std::memcpy(id.data(), id_bytes.data(), 16);
    tor = testimg::read_file(testimg::tag_file(seed, ".tor"));
    list = buildChecksumList(tor.data(), tor.size());
    const std::string meta = testimg::tag_file(leech, ".tor");
    ::mkdir(meta.substr(0, meta.rfind('/')).c_str(), 0755);
  }
  std::u16string leech_root() const { return std::u16string(leech.begin(), leech.end()); }
};

ScriptedNet::Responder torrent_server(const std::vector<uint8_t>& tor, const std::vector<uint8_t>& list) {
  return [tor, list](const PeerRequest& q) {
    if (q.type == kTypeChecksumList) return wire(q, list);
    if (q.type == kTypeTorrentChunk) {
      const uint32_t off = q.argumentLow(), len = q.argumentHigh();
      if (off >= tor.size()) return wire(q, {});
      const size_t end = std::min<size_t>(tor.size(), size_t{off} + len);
      return wire(q, std::vector<uint8_t>(tor.begin() + off, tor.begin() + end));
    }
    return wire(q, {});
  };
}

TEST(DownloadCore, TorrentFetchWritesTheListAndTheContainerThenStatus1) {
  TorrentFolders f("dl_fetch");
  Rig r;
  r.add_folder(f.id, 0, 0, f.leech_root());
  r.add_source(f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = torrent_server(f.tor, f.list);
  r.run_until(r.clock.nowMs() + 4096);
  ASSERT_EQ(r.store.statuses.size(), 1u);
  EXPECT_EQ(r.store.statuses[0].second, 1u);
  EXPECT_EQ(testimg::read_file(testimg::tag_file(f.leech, ".tor")), f.tor);
  EXPECT_EQ(testimg::read_file(testimg::tag_file(f.leech, ".crc")), f.list);
  EXPECT_FALSE(r.core->connection(kNode).exists) << "nothing is left to ask of it";
}

TEST(DownloadCore, ForgedContainerIsDeletedThePeerMarkedAndAnHonestPeerServesIt) {
  TorrentFolders f("dl_forged");
  // Other content behind the right id bytes.
  testimg::ImageSpec other = f.spec;
  other.files[0].data = testimg::random_bytes(5 * 32768 + 100, 8);
  std::vector<uint8_t> image = testimg::build_image(other);
  std::memcpy(image.data(), f.id.data(), 16);
  std::vector<uint8_t> forged = testimg::make_container(image);
  const std::vector<uint8_t> forged_list = buildChecksumList(forged.data(), forged.size());

  Rig r;
  r.add_folder(f.id, 0, 0, f.leech_root());
  r.add_source(f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = torrent_server(forged, forged_list);
  r.run_until(r.clock.nowMs() + 4096);
  EXPECT_TRUE(r.store.statuses.empty());
  EXPECT_TRUE(r.logged("is not the folder's"));
  struct stat st{};
  EXPECT_NE(::stat(testimg::tag_file(f.leech, ".tor.download").c_str(), &st), 0);
  EXPECT_NE(::stat(testimg::tag_file(f.leech, ".crc").c_str(), &st), 0);
  EXPECT_NE(::stat(testimg::tag_file(f.leech, ".tor").c_str(), &st), 0);

  const size_t asked_of_forger = r.net.requests.size();
  r.add_source(f.id, kOther, true);
  r.net.kind[kOther] = 1;
  r.net.responder[kOther] = torrent_server(f.tor, f.list);
  r.run_until(r.clock.nowMs() + 8192);
  ASSERT_EQ(r.store.statuses.size(), 1u);
  EXPECT_EQ(testimg::read_file(testimg::tag_file(f.leech, ".tor")), f.tor);
  // The forger was not asked for the folder again.
  size_t from_forger = 0;
  for (size_t i = asked_of_forger; i < r.net.requests.size(); ++i) from_forger += r.net.request_nodes[i] == kNode;
  EXPECT_EQ(from_forger, 0u);
  EXPECT_FALSE(r.core->connection(kNode).exists);
}

TEST(DownloadCore, OversizedChunkAndBitmapAnnouncementsAreRefusedBeforeAllocation) {
  TorrentFolders f("dl_bounds");
  Rig r;
  r.add_folder(f.id, 0, 0, f.leech_root());
  r.add_source(f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = [&](const PeerRequest& q) {
    if (q.type == kTypeChecksumList) return wire(q, f.list);
    return wire(q, {}, 0x80000000u);  // a chunk of 2 GiB
  };
  r.run_until(r.clock.nowMs() + 4096);
  EXPECT_TRUE(r.logged("announced 2147483648 bytes for type 1"));
  EXPECT_EQ(r.core->connection(kNode).socket, -1);
}

TEST(DownloadCore, ListWithAnotherChunkSizeThanItsContainerGivesIsRefused) {
  TorrentFolders f("dl_chunk_size");
  // Chunks of 64 bytes with their right CRCs, where the container's size gives another size.
  const uint32_t size = static_cast<uint32_t>(f.tor.size()), chunk = 64, n = size / chunk;
  ASSERT_NE(checksumChunkSize(size), chunk);
  ASSERT_LE(n, 256u);
  std::vector<uint8_t> list(8 + 4 * n);
  platform::storeU32(list.data(), size);
  platform::storeU32(list.data() + 4, chunk);
  for (uint32_t i = 0; i < n; ++i)
    platform::storeU32(list.data() + 8 + 4 * i,
                       chunkCrc(f.tor.data() + i * chunk, i + 1 == n ? size - i * chunk : chunk));
  Rig r;
  r.add_folder(f.id, 0, 0, f.leech_root());
  r.add_source(f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = torrent_server(f.tor, list);
  r.run_until(r.clock.nowMs() + 4096);
  for (const PeerRequest& q : r.net.requests) EXPECT_NE(q.type, kTypeTorrentChunk);
  EXPECT_TRUE(r.store.statuses.empty());
  struct stat st{};
  EXPECT_NE(::stat(testimg::tag_file(f.leech, ".tor.download").c_str(), &st), 0);
}

// The data download: a leech installed from the seed's container, served sector runs by the
// scripted peer from the seed's file bytes.
TEST(DownloadCore, DataDownloadCompletesIntoStatus3AndCountsModifiedSectors) {
  TorrentFolders f("dl_data");
  const std::string leech = f.leech + "/copy";
  ASSERT_EQ(prepare_leech(f.seed, leech), 0u);
  const std::string data = f.spec.files[0].data;
  Rig r;
  const std::u16string root(leech.begin(), leech.end());
  r.add_folder(f.id, 2, data.size(), root);
  // kNode damages the first sector of every run it sends; kOther is honest.
  auto serve = [&data](bool damage) {
    return [&data, damage](const PeerRequest& q) {
      if (q.type == kTypeSectorBitmap) return wire(q, std::vector<uint8_t>(8, 0xFF));
      if (q.type != kTypeSectorRun) return wire(q, {});
      const size_t from = size_t{q.argumentLow()} * 32768;
      const size_t to = std::min(data.size(), (size_t{q.argumentHigh()} + 1) * 32768);
      std::vector<uint8_t> p(data.begin() + from, data.begin() + to);
      if (damage) p[0] ^= 0xFF;
      return wire(q, p);
    };
  };
  r.add_source(f.id, kNode, false);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = serve(true);
  r.run_until(r.clock.nowMs() + 4096);
  r.add_source(f.id, kOther, true);
  r.net.kind[kOther] = 1;
  r.net.responder[kOther] = serve(false);
  for (int i = 0; i < 20 && r.store.statuses.empty(); ++i) {
    r.run_until(r.clock.nowMs() + 4096);
    // Write results come from the writer thread.
    if (auto c = r.port.get(200)) {
      r.core->handle_completion(*c);
      r.pump();
    }
  }
  ASSERT_EQ(r.store.statuses.size(), 1u);
  EXPECT_EQ(r.store.statuses[0].second, 3u);
  EXPECT_TRUE(r.logged("modified(1)"));
  EXPECT_TRUE(r.logged("was downloaded successfully"));
  EXPECT_EQ(testimg::read_text(leech + "/big.bin"), data);
  EXPECT_FALSE(r.core->has_folder(f.id));
}

// ---- scheduling and hostile data replies -----------------------------------------------------

// Sector runs of `data` (files of one folder laid end to end in sector order), the bitmap all
// present; `damage` flips the first byte of every run.
ScriptedNet::Responder run_server(const std::string* data, bool damage) {
  return [data, damage](const PeerRequest& q) {
    if (q.type == kTypeSectorBitmap) return wire(q, std::vector<uint8_t>(8, 0xFF));
    if (q.type != kTypeSectorRun) return wire(q, {});
    const size_t from = size_t{q.argumentLow()} * 32768;
    const size_t to = std::min(data->size(), (size_t{q.argumentHigh()} + 1) * 32768);
    std::vector<uint8_t> p(data->begin() + from, data->begin() + to);
    if (damage) p[0] ^= 0xFF;
    return wire(q, p);
  };
}

// A leech folder at status 2 installed from a fresh seed.
struct DataFolder {
  TorrentFolders f;
  std::string leech, data;
  std::u16string root;
  explicit DataFolder(const std::string& name, size_t big_bytes = 5 * 32768 + 100) : f(name, 7, big_bytes) {
    leech = f.leech + "/copy";
    EXPECT_EQ(prepare_leech(f.seed, leech), 0u);
    data = f.spec.files[0].data;
    root = std::u16string(leech.begin(), leech.end());
  }
};

// Ticks until a status was set or `rounds` ran out; write results come from the writer thread.
void drive(Rig& r, int rounds) {
  for (int i = 0; i < rounds && r.store.statuses.empty(); ++i) {
    r.run_until(r.clock.nowMs() + 4096);
    for (int k = 0; k < 64; ++k) {  // bounded: with no_disk an instant peer is asked forever
      auto c = r.port.get(100);
      if (!c) break;
      r.core->handle_completion(*c);
      r.pump();
    }
  }
}

size_t runs_asked_of(const Rig& r, uint64_t node) {
  size_t n = 0;
  for (size_t i = 0; i < r.net.requests.size(); ++i)
    n += r.net.request_nodes[i] == node && r.net.requests[i].type == kTypeSectorRun;
  return n;
}

TEST(DownloadCore, FiveFoldersOnOneConnectionVisitOnlyTheWindowOfFour) {
  std::vector<std::unique_ptr<TorrentFolders>> folders;
  std::map<ContentId, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> served;
  Rig r;
  for (int i = 0; i < 5; ++i) {
    folders.push_back(std::make_unique<TorrentFolders>("dl_window" + std::to_string(i), 100 + i));
    const TorrentFolders& f = *folders.back();
    served[f.id] = {f.tor, f.list};
    r.add_folder(f.id, 0, 0, f.leech_root());
  }
  for (const auto& f : folders) r.add_source(f->id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = [&served](const PeerRequest& q) {
    auto it = served.find(q.contentId);
    return it == served.end() ? wire(q, {}) : torrent_server(it->second.first, it->second.second)(q);
  };
  r.run_until(r.clock.nowMs() + 4096);
  ASSERT_EQ(r.store.statuses.size(), 5u) << "every container fetched over the one connection";
  // Until one of the first four is done, only those four are asked, in turn.
  const auto& q = r.net.requests;
  std::map<ContentId, size_t, std::less<>> first, last;
  for (size_t i = 0; i < q.size(); ++i) {
    first.emplace(q[i].contentId, i);
    last[q[i].contentId] = i;
  }
  ContentId fifth{};
  size_t fifth_at = 0;
  for (const auto& [id, at] : first)
    if (at >= fifth_at) fifth_at = at, fifth = id;
  std::set<ContentId> before;
  for (size_t i = 0; i < fifth_at; ++i) before.insert(q[i].contentId);
  EXPECT_EQ(before.size(), 4u);
  EXPECT_FALSE(before.count(fifth));
  size_t first_done = q.size();
  for (const ContentId& id : before) first_done = std::min(first_done, last[id]);
  EXPECT_LT(first_done, fifth_at) << "the fifth enters only when one of the window left";
  for (size_t i = 1; i < 4; ++i) EXPECT_NE(q[i].contentId, q[i - 1].contentId) << "round robin";
}

TEST(DownloadCore, PeerWithNothingIsOfferedEachPartialFolderOnceThenDeleted) {
  Rig r;
  const ContentId x = id_of(0x31), y = id_of(0x32);
  r.add_folder(x, 0);
  r.add_folder(y, 0);
  r.add_source(x, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = [](const PeerRequest& q) { return wire(q, {}); };  // no list: nothing here
  r.run_until(r.clock.nowMs() + 4096 * 8);
  std::map<uint8_t, int> asked;
  for (const PeerRequest& q : r.net.requests) ++asked[q.contentId[0]];
  EXPECT_EQ(asked[0x31], 2) << "once as its source, once offered";
  EXPECT_EQ(asked[0x32], 1) << "offered once";
  EXPECT_FALSE(r.core->connection(kNode).exists);
  EXPECT_EQ(r.net.attempts.size(), 1u);
}

TEST(DownloadCore, EndGameAsksTheOutstandingRangeOfAnotherPeerAgain) {
  DataFolder d("dl_endgame");
  Rig r;
  r.add_folder(d.f.id, 2, d.data.size(), d.root);
  r.add_source(d.f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.silent.insert(kNode);  // asks, never answers
  r.run_until(r.clock.nowMs() + 4096);
  ASSERT_EQ(runs_asked_of(r, kNode), 1u);
  r.add_source(d.f.id, kOther, true);
  r.net.kind[kOther] = 1;
  r.net.responder[kOther] = run_server(&d.data, false);
  drive(r, 10);
  ASSERT_EQ(r.store.statuses.size(), 1u);
  EXPECT_EQ(r.store.statuses[0].second, 3u);
  PeerRequest held;
  for (size_t i = 0; i < r.net.requests.size(); ++i)
    if (r.net.request_nodes[i] == kNode) held = r.net.requests[i];
  bool again = false;
  for (size_t i = 0; i < r.net.requests.size(); ++i)
    again = again || (r.net.request_nodes[i] == kOther && r.net.requests[i].type == kTypeSectorRun &&
                      r.net.requests[i].argument == held.argument);
  EXPECT_TRUE(again) << "the silent peer's range was asked of the honest one too";
  EXPECT_EQ(testimg::read_text(d.leech + "/big.bin"), d.data);
}

TEST(DownloadCore, PeerCorruptingEverySectorIsNotAskedAfterTheFourthBadBlock) {
  DataFolder d("dl_corrupt_all");
  Rig r;
  r.add_folder(d.f.id, 2, d.data.size(), d.root);
  r.add_source(d.f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = run_server(&d.data, true);
  drive(r, 6);
  EXPECT_EQ(runs_asked_of(r, kNode), 4u);
  EXPECT_TRUE(r.logged("modified(4)"));
  EXPECT_FALSE(r.logged("modified(5)"));
  EXPECT_TRUE(r.store.statuses.empty());
  EXPECT_FALSE(r.core->connection(kNode).exists);
  // The tracker lists the peer again (a new record): it stays passed over for this folder.
  r.add_source(d.f.id, kNode, true);
  drive(r, 6);
  EXPECT_EQ(runs_asked_of(r, kNode), 4u);
  EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                          [](const std::string& l) { return l.find(") modified(") != std::string::npos; }),
            4);
}

TEST(DownloadCore, NoDiskReleasesEveryRangeAndWritesNothing) {
  DataFolder d("dl_no_disk");
  Rig r;
  r.no_disk = 1;
  r.add_folder(d.f.id, 2, d.data.size(), d.root);
  r.add_source(d.f.id, kNode, true);
  r.net.kind[kNode] = 1;
  // An instant peer would be asked for ever: this one hangs up after six runs.
  int runs = 0;
  r.net.responder[kNode] = [&](const PeerRequest& q) {
    if (q.type == kTypeSectorRun && ++runs == 7) return std::vector<uint8_t>{};
    return run_server(&d.data, false)(q);
  };
  drive(r, 3);
  EXPECT_TRUE(r.store.statuses.empty());
  EXPECT_GE(runs_asked_of(r, kNode), 2u);
  const std::vector<uint32_t> asked = r.core->range_requests(d.f.id);
  ASSERT_FALSE(asked.empty());
  for (uint32_t n : asked) EXPECT_NE(n, DownloadCore::kAnswered) << "no entry is ever done";
  EXPECT_NE(testimg::read_text(d.leech + "/big.bin"), d.data);
  // Switched back, the same record fetches and writes the folder at its next attempt.
  r.no_disk = 0;
  drive(r, 40);
  ASSERT_EQ(r.store.statuses.size(), 1u);
  EXPECT_EQ(testimg::read_text(d.leech + "/big.bin"), d.data);
}

// A folder object around the real one that passes every slot on; tests override what they script.
class ForwardingFolder : public IFolder {
 public:
  explicit ForwardingFolder(IFolder* real) : real_(real) {}
  virtual ~ForwardingFolder() = default;
  IFolder* real() const { return real_; }
  uint32_t get_summary(folder_summary* out) override { return real_->get_summary(out); }
  uint32_t get_present_bitmap(uint8_t* out, uint32_t* n) override { return real_->get_present_bitmap(out, n); }
  uint32_t get_wanted_ranges(int shuffle, wanted_range* out, uint64_t* count) override {
    return real_->get_wanted_ranges(shuffle, out, count);
  }
  uint32_t prepare_range(folder_range* r) override { return real_->prepare_range(r); }
  uint32_t accept_range(folder_range* r) override { return real_->accept_range(r); }
  uint32_t read_range(folder_range* r) override { return real_->read_range(r); }

 protected:
  IFolder* real_;
};

// The real folder, except at the first moment nothing is missing: as if another connection's
// range still waited for the writer, the summary counts one wanted range and the refill finds the
// writer busy, once.
class WriterBusyOnce final : public ForwardingFolder {
 public:
  explicit WriterBusyOnce(IFolder* real) : ForwardingFolder(real) {}
  int busy_answers() const { return busy_; }
  int refills() const { return refills_; }
  uint32_t get_summary(folder_summary* out) override {
    const uint32_t rc = real_->get_summary(out);
    if (rc == 0 && out->range_capacity == 0 && busy_ == 0) {
      out->range_capacity = 1;
      armed_ = true;
    }
    return rc;
  }
  uint32_t get_wanted_ranges(int shuffle, wanted_range* out, uint64_t* count) override {
    ++refills_;
    if (armed_) {
      armed_ = false;
      ++busy_;
      *count = 0;
      return kRangeBusy;
    }
    return real_->get_wanted_ranges(shuffle, out, count);
  }

 private:
  bool armed_ = false;
  int busy_ = 0, refills_ = 0;
};

TEST(DownloadCore, WriterBusyAtTheLastRefillKeepsTheRecordThatThenFinishesTheFolder) {
  DataFolder d("dl_busy");
  Rig r;
  std::unique_ptr<WriterBusyOnce> folder;
  r.wrap = [&](IFolder* real) {
    folder = std::make_unique<WriterBusyOnce>(real);
    return folder.get();
  };
  r.unwrap = [&](IFolder* f) { return f == folder.get() ? folder->real() : f; };
  r.add_folder(d.f.id, 2, d.data.size(), d.root);
  r.add_source(d.f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = run_server(&d.data, false);
  drive(r, 8);
  // The only peer was kept through the busy answer and finished the folder at a later call.
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->busy_answers(), 1);
  auto first = [&](const std::string& part) {
    for (size_t i = 0; i < r.lines.size(); ++i)
      if (r.lines[i].find(part) != std::string::npos) return i;
    return r.lines.size();
  };
  EXPECT_LT(first("downloaded successfully"), first("delete s(")) << "the record was given up before";
  ASSERT_EQ(r.store.statuses.size(), 1u);
  EXPECT_EQ(r.store.statuses[0].second, 3u);
  EXPECT_EQ(testimg::read_text(d.leech + "/" + testimg::disk_path(d.f.spec.files[0])), d.data);
}

// The real folder, except that the writer fails every range with `result`, as a full disk does:
// the buffer is let go and the result posted the way the write-behind thread posts it.
class FailingWrites final : public ForwardingFolder {
 public:
  FailingWrites(IFolder* real, uint32_t result) : ForwardingFolder(real), result_(result) {}
  uint32_t accept_range(folder_range* r) override {
    fs_release_folder_range(r);
    (void)r->completion_port->post(result_, r->completion_key, reinterpret_cast<void*>(r->completion_key));
    return 0;
  }

 private:
  uint32_t result_;
};

// A write that fails ends the folder at once with folder_error: no range is asked for it after
// the failure, with two peers still able to serve, and the service log names what failed where.
TEST(DownloadCore, FailedWriteEndsTheFolderAtOnceWithFolderError) {
  const struct {
    uint32_t result;
    const char* text;
  } cases[] = {{112, "There is not enough space on the disk."}, {1117, "I/O device error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    DataFolder d("dl_write_fails", 40 * 32768);  // three ranges at least
    Rig r;
    std::unique_ptr<FailingWrites> folder;
    r.wrap = [&](IFolder* real) {
      folder = std::make_unique<FailingWrites>(real, c.result);
      return folder.get();
    };
    r.unwrap = [&](IFolder* f) { return folder && f == folder.get() ? folder->real() : f; };
    r.add_folder(d.f.id, 2, d.data.size(), d.root);
    for (uint64_t node : {kNode, kOther}) {
      r.add_source(d.f.id, node, true);
      r.net.kind[node] = 1;
      r.net.responder[node] = run_server(&d.data, false);
    }
    drive(r, 4);
    ASSERT_EQ(r.store.statuses.size(), 1u);
    EXPECT_EQ(r.store.statuses[0].second, 15u);
    EXPECT_FALSE(r.core->has_folder(d.f.id));
    const size_t asked = runs_asked_of(r, kNode) + runs_asked_of(r, kOther);
    EXPECT_LE(asked, 2u) << "one range in flight per connection at most, none after the failure";
    drive(r, 4);
    EXPECT_EQ(runs_asked_of(r, kNode) + runs_asked_of(r, kOther), asked);
    const std::string hex = md5_hex(d.f.id.data());
    const std::string head = "err(" + std::to_string(c.result) + "): write of f(" + hex + ") in " + d.leech +
                             " failed (file " + testimg::disk_path(d.f.spec.files[0]) + "): ";
    EXPECT_TRUE(r.logged(head)) << head << "\n" << ::testing::PrintToString(r.lines);
    EXPECT_TRUE(r.logged(c.text));
    EXPECT_TRUE(r.logged("bytes free")) << "the disk is named with its room";
    EXPECT_TRUE(r.logged("f(" + hex + ") was downloaded unsuccessfully."));
  }
}

TEST(DownloadCore, LimitOf4096IsNoneAndLanFreeLanConnectionsAreNotHeldBack) {
  constexpr int kAnswered = 1;  // of the folder's three ranges
  struct Case {
    uint32_t limit;
    bool lan, lan_free, held;
  };
  const Case cases[] = {
      {4096, false, false, false},
      {4097, false, false, true},
      {4097, true, true, false},
      {4097, true, false, true},
      {0, false, false, false},
  };
  for (const Case& c : cases) {
    DataFolder d("dl_limit", 3 * 16 * 32768);  // three ranges of 16 sectors
    Rig r;
    r.bandwidth = c.limit;
    r.lan_free = c.lan_free ? 1 : 0;
    if (!c.lan) r.gateways.push_back(htonl(0x0A000001));  // the peer's address is the gateway's
    r.add_folder(d.f.id, 2, d.data.size(), d.root);
    r.add_source(d.f.id, kNode, true);
    r.net.kind[kNode] = 1;
    // The peer answers its first request and then falls silent: a connection let through waits
    // for a reply instead of finishing the folder (and being deleted) within the tick.
    r.net.responder[kNode] = [&r, serve = run_server(&d.data, false), served = 0](const PeerRequest& q) mutable {
      if (++served <= kAnswered) return serve(q);
      r.net.silent.insert(kNode);
      return std::vector<uint8_t>{};
    };
    r.run_until(r.clock.nowMs() + 4096);
    const auto v = r.core->connection(kNode);
    const std::string what = std::to_string(c.limit) + (c.lan ? " lan" : "") + (c.lan_free ? " lan_free" : "");
    ASSERT_TRUE(v.exists) << what;
    EXPECT_EQ(v.kind, c.lan ? 3u : 2u) << what;
    EXPECT_EQ(v.operation == 'q', c.held) << what;
  }
}

// A run reply held for bandwidth ('q') still has its payload on the wire: the tick after another
// folder's start (which sets the burst budget) must not take the connection for idle and send a
// request whose reply header would be read from that payload.
TEST(DownloadCore, ReplyHeldForBandwidthIsNotOvertakenByTheNextRequest) {
  DataFolder d("dl_held");
  Rig r;
  r.bandwidth = 1 << 20;
  r.lan_free = 0;
  r.add_folder(d.f.id, 2, d.data.size(), d.root);
  r.add_source(d.f.id, kNode, true);
  r.net.kind[kNode] = 1;
  r.net.responder[kNode] = run_server(&d.data, false);
  r.run_until(r.clock.nowMs() + 4096);
  ASSERT_EQ(r.core->connection(kNode).operation, 'q');
  const size_t asked = r.net.requests.size();
  r.add_folder(id_of(0x41), 2);
  r.core->maintenance_tick();
  r.pump();
  EXPECT_EQ(r.net.requests.size(), asked) << "a request went out under the held reply";
  EXPECT_EQ(r.core->connection(kNode).operation, 'q');
  // The bandwidth passes let the held payloads in; the one connection finishes the folder.
  for (int i = 0; i < 60 && r.store.statuses.empty(); ++i) {
    r.clock.advance(1024);
    r.core->after_wait();
    r.pump();
    // A range being written ('w') waits for its result from the writer thread.
    while (auto c = r.port.get(r.core->connection(kNode).operation == 'w' ? 10000 : 0)) {
      r.core->handle_completion(*c);
      r.pump();
    }
  }
  for (const std::string& l : r.lines) EXPECT_EQ(l.find("err: s("), std::string::npos) << l;
  ASSERT_FALSE(r.store.statuses.empty());
  EXPECT_EQ(r.store.statuses[0], std::make_pair(d.f.id, 3u));
  EXPECT_EQ(r.net.attempts.size(), 1u) << "the connection was closed and made again";
  EXPECT_EQ(testimg::read_text(d.leech + "/big.bin"), d.data);
}

TEST(DownloadCore, HostileDataRepliesAreRefusedWithoutALargeAllocation) {
  DataFolder d("dl_hostile");
  struct Case {
    const char* what;
    bool torrent;   // a fetch at status 0, else the data download at status 2
    bool complete;  // the source's flag (an incomplete one is asked its bitmap)
    ScriptedNet::Responder answer;
    const char* line;
  };
  const std::vector<uint8_t>& list = d.f.list;
  const std::vector<Case> cases = {
      {"list of 2^31", true, true, [](const PeerRequest& q) { return wire(q, {}, 0x80000000u); },
       "announced 2147483648 bytes for type 123"},
      {"chunk of 2^31", true, true,
       [&list](const PeerRequest& q) { return q.type == kTypeChecksumList ? wire(q, list) : wire(q, {}, 0x80000000u); },
       "announced 2147483648 bytes for type 1"},
      {"bitmap of 2^31", false, false, [](const PeerRequest& q) { return wire(q, {}, 0x80000000u); },
       "announced 2147483648 bytes for type 2"},
      {"short run", false, true,
       [&d](const PeerRequest& q) {
         std::vector<uint8_t> w = run_server(&d.data, false)(q);
         const uint32_t whole = static_cast<uint32_t>(w.size() - 32);
         w.resize(32 + whole / 2);
         PeerRequest h = decodePeerRequest(w.data());
         h.length = whole;
         encodePeerRequest(h, w.data());
         return w;
       },
       "disconnected by remote side"},
      // Half a run that says so: the peer's only folder is dropped and its record deleted while
      // the reply is being handled.
      {"half run", false, true,
       [&d](const PeerRequest& q) {
         std::vector<uint8_t> w = run_server(&d.data, false)(q);
         const uint32_t half = static_cast<uint32_t>(w.size() - 32) / 2;
         w.resize(32 + half);
         PeerRequest h = decodePeerRequest(w.data());
         h.length = half;
         encodePeerRequest(h, w.data());
         return w;
       },
       "delete s("},
  };
  for (const Case& c : cases) {
    Rig r;
    if (c.torrent) {
      TorrentFolders t("dl_hostile_tor");
      r.add_folder(t.id, 0, 0, t.leech_root());
      r.add_source(t.id, kNode, c.complete);
      r.net.responder[kNode] = c.answer;
    } else {
      r.add_folder(d.f.id, 2, d.data.size(), d.root);
      r.add_source(d.f.id, kNode, c.complete);
      r.net.responder[kNode] = c.answer;
    }
    r.net.kind[kNode] = 1;
    platform_test::resetPeakResident();
    const uint64_t before = platform_test::peakResidentBytes();
    r.run_until(r.clock.nowMs() + 4096);
    const uint64_t grown = platform_test::peakResidentBytes() - before;
    EXPECT_LT(grown, platform_test::kPeakGrowthBound) << c.what;
    EXPECT_TRUE(r.logged(c.line)) << c.what;
    const auto v = r.core->connection(kNode);
    if (std::string(c.line) == "delete s(") {
      EXPECT_FALSE(v.exists) << c.what;
    } else {
      EXPECT_TRUE(v.exists && v.socket == -1 && v.retries == 1) << c.what;
    }
  }
}

}  // namespace
}  // namespace swarmelsrv
