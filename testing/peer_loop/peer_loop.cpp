#include "testing/peer_loop/peer_loop.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/completion_port.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelcore/base/library_pools.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "enginecommon/tag_path.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"
#include "swarmelcore/update/update_exports.h"

using namespace swarmel;

namespace {

constexpr uint32_t kCompletionWaitMs = 60000;
// Requests on their way to the seed at once, so that its reads overlap the leech's checks; they
// go out in batches, so that the seed wakes once per batch rather than once per range.
constexpr size_t kRequestBatch = 4;
constexpr size_t kRequestsAhead = 2 * kRequestBatch;
// A packed payload is never much larger than the range itself.
constexpr uint64_t kMaxPayloadBytes = kMaxRangeBytes + 65536;
// The payloads travel through memory shared with the seed, one slot per request under way; the
// socket carries only requests and answers.
constexpr size_t kPayloadSlots = kRequestsAhead + 2;

struct request {
  uint32_t first, last, flags, slot;
};
struct response {
  uint32_t rc, flags;
  uint64_t length;
};

bool send_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool receive_all(int fd, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The seed peer: its own process, so that it has its own open-folder state for the same id.
[[noreturn]] void serve_seed(int sock, uint8_t* shared, const uint8_t id[16], const std::string& seed) {
  IFolder* from = nullptr;
  response hello{fs_open_folder(id, seed.c_str(), nullptr, 0, 0, &from), 0, 0};
  if (!send_all(sock, &hello, sizeof hello) || hello.rc != 0) ::_exit(1);
  request q{};
  while (receive_all(sock, &q, sizeof q)) {
    folder_range r{};
    r.first_sector = q.first;
    r.last_sector = q.last;
    r.flags = q.flags;
    response a{from->read_range(&r), r.flags, 0};
    if (a.rc == 0 && r.byte_length > kMaxPayloadBytes) a.rc = platform::kErrorInvalidData;
    if (a.rc == 0 && q.slot < kPayloadSlots) {
      a.length = r.byte_length;
      std::memcpy(shared + q.slot * kMaxPayloadBytes, r.buffer, a.length);
    }
    fs_release_folder_range(&r);
    const bool sent = send_all(sock, &a, sizeof a);
    if (!sent) break;
  }
  fs_close_folder(from);
  ::_exit(0);
}

uint32_t make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return 0;
  return platform::errnoToWin32ForPath(errno, path);
}

int quiet_progress(fs_progress*) { return 0; }

// Whether every file of the leech's image is final (state word 0): small files and files of
// patterns only never travel, so a full present bitmap alone does not make a complete folder.
bool every_file_final(const TagPath& tag) {
  TorrentImage image;
  if (load_torrent_image(tag.with(".fpt"), image) != 0) return false;
  const uint64_t files = load_u32(image.bytes.data() + header::kFileCount);
  for (uint64_t i = 0; i < files; ++i)
    if (load_u32(image.bytes.data() + image.file_table + i * kFileRecordSize + file_rec::kStateWord) != 0) return false;
  return true;
}

}  // namespace

uint32_t prepare_leech(const std::string& seed, const std::string& leech) {
  TagPath from, to;
  if (uint32_t rc = TagPath::create(seed, from)) return rc;
  if (uint32_t rc = TagPath::create(leech, to)) return rc;
  struct stat st {};
  if (::stat(to.with(".fpt").c_str(), &st) == 0) return 0;

  // A fresh install: the seed's container in the leech's metadata folder, then the plan, which
  // makes the folders and writes what never travels (small files, sectors of patterns).
  std::string container;
  if (uint32_t rc = platform::readWholeFile(from.with(".tor"), kMaxImageBytes, container)) return rc;
  if (uint32_t rc = make_directory(to.root())) return rc;
  if (uint32_t rc = make_directory(to.metadata_folder())) return rc;
  if (uint32_t rc = platform::replaceFileAtomically(to.with(".tor"), container)) return rc;
  fs_progress progress{};
  progress.callback = quiet_progress;
  return create_update_information(leech.c_str(), nullptr, 0, &progress, nullptr);
}

uint32_t run_peer_loop(const std::string& seed, const std::string& leech, const peer_loop_options& options,
                       peer_loop_stats* stats) {
  *stats = {};
  const auto started = std::chrono::steady_clock::now();
  TagPath tag;
  if (uint32_t rc = TagPath::create(leech, tag)) return rc;
  std::string head;
  if (uint32_t rc = platform::readWholeFile(tag.with(".fpt"), kMaxImageBytes, head)) return rc;
  if (head.size() < kImageHeaderSize) return platform::kErrorInvalidIndex;
  uint8_t id[16];
  std::memcpy(id, head.data(), 16);
  // The seed process starts with a copy of this process's open folders: an id open here would
  // hand it this process's folder instead of the seed.
  if (fs_folder_in_use(id) != 0) return platform::kErrorSharingViolation;

  const size_t shared_bytes = kPayloadSlots * kMaxPayloadBytes;
  void* mapped = ::mmap(nullptr, shared_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return platform::errnoToWin32(errno);
  auto* shared = static_cast<uint8_t*>(mapped);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ::munmap(mapped, shared_bytes);
    return platform::errnoToWin32(errno);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    const uint32_t rc = platform::errnoToWin32(errno);
    ::close(pair[0]);
    ::close(pair[1]);
    ::munmap(mapped, shared_bytes);
    return rc;
  }
  if (child == 0) {
    ::close(pair[0]);
    serve_seed(pair[1], shared, id, seed);
  }
  ::close(pair[1]);
  const int sock = pair[0];
  auto finish_child = [&] {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::munmap(mapped, shared_bytes);
  };
  uint64_t requests_sent = 0;
  response hello{};
  if (!receive_all(sock, &hello, sizeof hello) || hello.rc != 0) {
    finish_child();
    return hello.rc != 0 ? hello.rc : platform::kErrorBrokenPipe;
  }
  IFolder* to = nullptr;
  if (uint32_t rc = fs_open_folder(id, leech.c_str(), nullptr, 1, 1, &to)) {
    finish_child();
    return rc;
  }

  platform::CompletionPort port;
  const uint32_t window = options.window == 0 ? 1 : options.window;
  std::vector<folder_range> slots(window);  // slot i carries key i + 1 while queued
  std::vector<bool> queued(window, false);
  std::vector<uint32_t> free_slots;
  for (uint32_t i = window; i-- > 0;) free_slots.push_back(i);
  uint32_t first_error = 0;
  bool link_broken = false;
  auto note = [&](uint32_t rc) {
    if (first_error == 0) first_error = rc;
  };
  auto give_back = [&](uint32_t slot) { free_slots.push_back(slot); };

  auto collect_one = [&]() -> bool {
    auto c = port.get(kCompletionWaitMs);
    if (!c) {
      note(platform::kErrorTimeout);
      return false;
    }
    ++stats->completions;
    const uintptr_t key = c->key;
    if (key == 0 || key > window || !queued[key - 1] || c->overlapped != reinterpret_cast<void*>(key) ||
        slots[key - 1].completion_key != key) {
      ++stats->mismatched_keys;
      note(platform::kErrorInvalidData);
      return true;
    }
    queued[key - 1] = false;
    give_back(static_cast<uint32_t>(key - 1));
    if (c->bytes != 0) {
      ++stats->failed_ranges;
      note(c->bytes);
    } else {
      ++stats->ranges;
      stats->bytes += slots[key - 1].byte_length;
    }
    return true;
  };

  // Receives the seed's answer for the oldest request into that range's buffer and hands it to
  // the leech.
  std::deque<std::pair<uint32_t, uint32_t>> asked;  // range slot, payload slot
  std::vector<request> outbox;
  auto flush = [&] {
    if (!outbox.empty() && !send_all(sock, outbox.data(), outbox.size() * sizeof(request))) {
      link_broken = true;
      note(platform::kErrorBrokenPipe);
    }
    outbox.clear();
  };
  auto receive_one = [&] {
    flush();
    const auto [slot, payload_slot] = asked.front();
    asked.pop_front();
    folder_range& r = slots[slot];
    response a{};
    if (!receive_all(sock, &a, sizeof a) || (a.rc == 0 && a.length > kMaxPayloadBytes)) {
      link_broken = true;
      note(platform::kErrorBrokenPipe);
      fs_release_folder_range(&r);
      give_back(slot);
      return;
    }
    if (a.rc != 0) {
      ++stats->failed_ranges;
      note(a.rc);
      fs_release_folder_range(&r);
      give_back(slot);
      return;
    }
    const uint64_t raw_length = r.byte_length;
    if (a.length > r.size_class) {  // a packed payload that came out larger than the range
      fs_release_folder_range(&r);
      r.buffer = library_block_pool().alloc(a.length, &r.size_class);
    }
    if (r.buffer == nullptr) {
      note(platform::kErrorOutOfMemory);
      give_back(slot);
      return;
    }
    std::memcpy(r.buffer, shared + payload_slot * kMaxPayloadBytes, a.length);
    r.byte_length = a.length;
    r.flags = a.flags;
    const uint32_t rc = to->accept_range(&r);
    r.byte_length = raw_length;
    if (rc != 0) {
      ++stats->failed_ranges;
      note(rc);
      give_back(slot);
      return;
    }
    queued[slot] = true;
  };

  std::vector<wanted_range> wanted;
  while (!link_broken) {
    folder_summary summary{};
    to->get_summary(&summary);
    if (summary.range_capacity == 0) break;
    wanted.assign(summary.range_capacity, wanted_range{});
    uint64_t count = wanted.size();
    uint32_t rc = to->get_wanted_ranges(options.shuffle_runs, wanted.data(), &count);
    if (rc == kRangeBusy) {
      std::this_thread::yield();
      continue;
    }
    if (rc != 0) {
      note(rc);
      break;
    }
    ++stats->rounds;
    const uint64_t accepted_before = stats->ranges;
    for (uint64_t i = 0; i < count && !link_broken; ++i) {
      while (port.pending() > 0) collect_one();  // slots of written ranges come back at once
      while (free_slots.empty() && !asked.empty()) receive_one();
      while (free_slots.empty())
        if (!collect_one()) break;
      if (free_slots.empty()) break;
      const uint32_t slot = free_slots.back();
      folder_range& r = slots[slot];
      r = folder_range{};
      r.first_sector = wanted[i].first_sector;
      r.last_sector = wanted[i].last_sector;
      if ((rc = to->prepare_range(&r)) != 0) {
        ++stats->failed_ranges;
        note(rc);
        continue;
      }
      r.completion_port = &port;
      r.completion_key = slot + 1;
      const uint32_t payload_slot = static_cast<uint32_t>(requests_sent++ % kPayloadSlots);
      outbox.push_back(request{r.first_sector, r.last_sector, r.flags, payload_slot});
      free_slots.pop_back();
      asked.emplace_back(slot, payload_slot);
      if (outbox.size() >= kRequestBatch) flush();
      if (asked.size() > kRequestsAhead) receive_one();
    }
    while (!asked.empty() && !link_broken) receive_one();
    while (free_slots.size() + asked.size() < window)
      if (!collect_one()) break;
    if (free_slots.size() < window || stats->ranges == accepted_before) break;  // stuck, or no progress
  }
  for (const auto& entry : asked) fs_release_folder_range(&slots[entry.first]);

  const uint64_t bits = uint64_t{load_u32(reinterpret_cast<const uint8_t*>(head.data()) + header::kLastDataSector)} + 1;
  std::vector<uint8_t> bitmap(8 * (bits / 64 + 1) + bits / 8 + 1);
  uint32_t length = 0;
  to->get_present_bitmap(bitmap.data(), &length);
  stats->complete = true;
  for (uint64_t k = 0; k < bits; ++k)
    if ((bitmap[k / 8] & (1u << (k % 8))) == 0) stats->complete = false;
  fs_close_folder(to);
  while (port.pending() > 0) collect_one();  // ranges still queued were posted at close
  finish_child();
  if (stats->complete && !every_file_final(tag)) stats->complete = false;
  stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (first_error == 0 && (!stats->complete || stats->mismatched_keys != 0)) first_error = platform::kErrorInvalidData;
  return first_error;
}
