// Hostile reply streams into the download core: a peer answers every request with bytes from
// the input. The first input byte picks the folder: even, one being fetched (checksum list,
// chunks); odd, one being downloaded (bitmaps and sector runs of a real prepared image, handed
// on with no_disk so that the image stays as it was for the next input). The core must neither
// crash nor allocate beyond the bounds of what it asked.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelcore/create/creation_exports.h"
#include "swarmelcore/update/update_exports.h"
#include "swarmelsrv/transfer/download_core.h"

namespace {

using namespace swarmelsrv;

class FuzzNet final : public PeerNet {
 public:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  platform::CompletionPort* port = nullptr;
  uintptr_t key = 0;
  std::deque<uint8_t> inbound;
  bool open = true;

  uint32_t connect(uint64_t, platform::CompletionPort* p, uintptr_t k, swarmelconn::VOverlapped* ov) override {
    port = p;
    ov->code = 1;
    ov->socket = 7;
    p->post(0, k, ov);
    return 997;
  }
  int bind(int64_t, platform::CompletionPort*, uintptr_t k) override {
    key = k;
    return 0;
  }
  int receive(int64_t, char* buf, uint32_t len, swarmelconn::VOverlapped* ov) override {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(len, inbound.size()));
    std::copy_n(inbound.begin(), n, buf);
    inbound.erase(inbound.begin(), inbound.begin() + n);
    port->post(n, key, ov);
    return 0;
  }
  int send(int64_t, const char* buf, uint32_t len) override {
    if (!open || len != 32 || at >= size) return -1;
    // The next reply: a length byte pair, then that many input bytes, the header's ContentId and
    // type mostly kept right so that the payload paths are reached.
    const size_t n = std::min<size_t>(size - at, 2 + (data[at] | (data[at + 1 < size ? at + 1 : at] << 8)));
    std::string reply(buf, 32);
    const size_t body = n > 2 ? n - 2 : 0;
    if (body >= 8) std::memcpy(&reply[0], data + at + 2, 1), std::memcpy(&reply[2], data + at + 3, 6);
    reply.append(reinterpret_cast<const char*>(data + at + 2), body);
    at += n;
    inbound.insert(inbound.end(), reply.begin(), reply.end());
    return 32;
  }
  void close(int64_t) override { open = false; }
  bool peer_address(int64_t, uint32_t*) override { return false; }
  std::string peer_text(uint64_t) override { return "fuzz"; }
};

class Folders final : public DownloadFolders {
 public:
  std::u16string root;
  uint8_t status = 0;
  bool lookup(const uint8_t*, FolderFacts& out) override {
    out.status = status;
    out.root = root;
    return true;
  }
  uint32_t set_status(const uint8_t*, uint32_t) override { return 0; }
};

// Folders made for the run, removed when the fuzzer exits.
struct MadeDirs {
  std::vector<std::string> dirs;
  ~MadeDirs() {
    std::error_code ignored;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ignored);
  }
};

std::string make_dir() {
  static MadeDirs made;
  char tmpl[] = "/tmp/fuzz_download_XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  if (!d) std::abort();
  made.dirs.push_back(d);
  return d;
}

const char kTag[] = "a17e3c95d20b4f68e91c7d04b6a25f3e";

// A seed of three files (ten sectors) indexed into its image, and a leech holding that image
// planned into an empty raw image: every sector wanted.
struct DataFolder {
  std::string leech;
  uint8_t id[16] = {};
  uint64_t total = 0;
  bool ready = false;

  DataFolder() {
    const std::string seed = make_dir(), leech_dir = make_dir();
    const size_t sizes[] = {200000, 70000, 30001};
    uint32_t x = 12345;
    for (size_t i = 0; i < 3; ++i) {
      std::string bytes(sizes[i], '\0');
      for (char& b : bytes) b = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
      std::ofstream(seed + "/f" + std::to_string(i), std::ios::binary) << bytes;
      total += sizes[i];
    }
    fs_progress progress{};
    progress.callback = [](fs_progress*) { return 0; };
    if (fs_create_torrent(seed.c_str(), 0, 0, id, &progress) != 0) return;
    ::mkdir((leech_dir + "/" + kTag).c_str(), 0700);
    std::ifstream tor(seed + "/" + kTag + "/" + kTag + ".tor", std::ios::binary);
    std::ofstream(leech_dir + "/" + kTag + "/" + kTag + ".tor", std::ios::binary) << tor.rdbuf();
    progress = fs_progress{};
    progress.callback = [](fs_progress*) { return 0; };
    ready = fs_CreateUpdateInformation(leech_dir.c_str(), "", 9, &progress) == 0;
    leech = leech_dir;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string d = make_dir();
    ::mkdir((d + "/" + kTag).c_str(), 0700);
    return d;
  }();
  static const DataFolder image;
  const bool data_mode = size > 0 && (data[0] & 1) && image.ready;
  if (size > 0) ++data, --size;
  static const uint8_t rc4key[] = "0123456789abcdef0123456789abcdef";
  static const Rc4Key cipher(rc4key, 32);
  ManualMsClock clock(1000000);
  platform::CompletionPort port;
  FuzzNet net;
  net.data = data;
  net.size = size;
  Folders folders;
  const std::string& root = data_mode ? image.leech : dir;
  folders.root = std::u16string(root.begin(), root.end());
  folders.status = data_mode ? 2 : 0;
  std::atomic<uint32_t> zero{0}, limit{8}, lan{1}, maxc{4}, no_disk{data_mode ? 1u : 0u};
  std::atomic<uint64_t> node{1};
  std::vector<uint32_t> gateways;
  DownloadContext ctx;
  ctx.net = &net;
  ctx.folders = &folders;
  ctx.settings = {&zero, &limit, &zero, &lan, &no_disk, &maxc, &node, &gateways, nullptr};
  ctx.cipher = &cipher;
  ctx.clock = &clock;
  DownloadCore core(std::move(ctx), port);
  QueueMessage fa = QueueMessage::make(kTagFolderAdded, false);
  if (data_mode) {
    std::memcpy(fa.bytes + 24, image.id, 16);
    platform::storeU64(fa.bytes + 40, image.total);
    platform::storeU64(fa.bytes + 48, image.total);
    fa.bytes[56] = 2;
  } else {
    std::memset(fa.bytes + 24, 0x5A, 16);
  }
  core.handle_message(fa, false);
  QueueMessage sa = QueueMessage::make(kTagSourceAdded, false, fa.bytes + 24);
  sa.bytes[24] = 9;
  // Odd second byte: an incomplete source, asked for its bitmap first.
  if (!(data_mode && size > 0 && (data[0] & 1))) platform::storeU16(sa.bytes + 34, 0x8000);
  core.handle_message(sa, false);
  for (int round = 0; round < 8; ++round) {
    clock.advance(4096);
    core.maintenance_tick();
    for (int i = 0; i < 10000; ++i) {
      auto c = port.get(0);
      if (!c) break;
      core.handle_completion(*c);
    }
  }
  core.shutdown(0, nullptr);
  return 0;
}
