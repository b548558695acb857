// DownloadCore's request scheduler and reply handlers (see download_core.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "enginecommon/md5.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "platform/win_error.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelsrv/transfer/checksum_list.h"
#include "swarmelsrv/transfer/download_core.h"
#include "swarmelsrv/transfer/download_parts.h"
#include "swarmelsrv/transfer/metadata_files.h"
#include "swarmelsrv/transfer/payload_rules.h"
#include "swarmelsrv/transfer/sector_file.h"

namespace swarmelsrv {
namespace {

// The file store's image limit: no container beyond it is ever loaded.
constexpr uint32_t kMaxContainerBytes = 0x76543210;

std::string hex_of(const ContentId& id) {
  return md5_hex(id.data());
}

// An unusable root gives an empty string instead of an error code, so callers must treat empty as
// "no path"; on_checksum_list turns it into kErrorPathNotFound.
std::string path_of(const std::u16string& root, MetadataFile file) {
  std::string out;
  return metadataFilePath(root, file, out) == 0 ? out : std::string();
}

// The size is compared first, so the read buffer never exceeds the bytes already in memory. A
// missing or unreadable file, or a short read, counts as different.
bool same_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool same = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == bytes.size();
  if (same) {
    std::vector<uint8_t> got(bytes.size());
    same = ::pread(fd, got.data(), got.size(), 0) == static_cast<ssize_t>(got.size()) && got == bytes;
  }
  ::close(fd);
  return same;
}

uint32_t write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::errnoToWin32(errno);
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // Saved before close, which may overwrite errno.
  const int err = errno;
  ::close(fd);
  return ok ? 0 : platform::errnoToWin32(err);
}

}  // namespace

// Repeats schedule() while it reports that the peer's lists changed, for at most 64 passes. The
// key is copied first because a pass may delete the connection; find() then tells by address
// whether c still stands before it is used again.
void DownloadCore::schedule_all(Connection& c) {
  const uint64_t key = c.key;
  for (int guard = 0; guard < 64; ++guard) {
    if (find(key) != &c) return;
    if (!schedule(c)) return;
  }
}

// Picks the next request for an idle connection. True means the lists changed and another pass is
// worthwhile; false means a request went out, the connection waits for the range writer, or its
// record was deleted.
bool DownloadCore::schedule(Connection& c) {
  const uint64_t t = now();
  release_payload(c);
  // A slow peer while every slot is busy and the total stays below the limit.
  const uint32_t conn_limit = ctx_.settings.connection_limit->load(std::memory_order_relaxed);
  // Three things must hold before a peer is dropped as slow: it is old enough, the active count
  // has reached the limit, and the total rate is under 15/16 of the cap. With a limit of 16000, a
  // total below 15000 passes the last test.
  if (t - c.connected_at > ctx_.timing.slowPeerAgeMs && active_ >= conn_limit) {
    const uint64_t global = global_.rate(static_cast<uint32_t>(t));
    const uint64_t cap = limited() ? uint64_t{limit()} * 15 : uint64_t{0x10000000} * 15;
    const uint64_t age = t - c.connected_at;
    // Bytes times 1024 over milliseconds is roughly bytes per second; the added 1 keeps a zero age
    // from dividing by zero. The peer goes when its rate is under half the average share: with 4
    // active and a total of 8000, that is below 1000.
    const uint64_t mine = c.received * 1024 / (age + 1);
    if (global * 16 < cap && uint64_t{active_} * mine * 2 < global) {
      log(4, "slow( %.3f / %.3f )mb/s s(%s).", mine / 1048576.0, global / 1048576.0, peer(c).c_str());
      delete_record(c);
      return false;
    }
  }
  c.activity = t;
  c.pending = false;
  c.operation = 0;
  c.wait_writer = false;

  // The round-robin window of at most four folders, starting after the last request's folder.
  const size_t n = c.folders.size();
  const size_t window = std::min<size_t>(n, 4);
  size_t start = 0;
  // c.folders is sorted by IdOrder, so this stops at the first folder after the last one asked,
  // and still works when that folder has since left the list.
  if (c.has_last)
    while (start < n && !IdOrder{}(c.last_request, c.folders[start].id)) ++start;
  std::vector<ContentId> order;
  // With six folders and start 2 the order is 2, 3, 0, 1: the rest of the window first, then its
  // beginning.
  if (start < window) {
    for (size_t i = start; i < window; ++i) order.push_back(c.folders[i].id);
    for (size_t i = 0; i < start; ++i) order.push_back(c.folders[i].id);
  } else {
    for (size_t i = 0; i < std::min(start, n); ++i) order.push_back(c.folders[i].id);
  }
  uint32_t refill = 0;
  for (const ContentId& id : order) {
    Listed* l = listed(c, id);
    if (!l) continue;
    auto it = table_.find(id);
    // The folder has left the table, so the peer's entry for it is erased and the pass starts over
    // with a new order. The subtraction turns the pointer into an index for erase.
    if (it == table_.end()) {
      c.folders.erase(c.folders.begin() + (l - c.folders.data()));
      return true;
    }
    Folder& f = *it->second;
    // The low four status bits choose the work: 0 still needs its container, 1 has it and is
    // passed over here, other values go to download(). A bad count above 3 means this peer is no
    // longer asked for this folder.
    if (l->bad > 3 || (f.status & 15) == 1 || f.suspended) continue;
    const Step step = (f.status & 15) == 0 ? fetch_torrent(c, f, *l) : download(c, f, *l, refill);
    // Recorded only once a request is out, so the next pass begins behind this folder and the
    // peer's folders take turns.
    if (step == Step::kSent) {
      c.last_request = id;
      c.has_last = true;
      return false;
    }
    if (step == Step::kGone) return find(c.key) == &c && c.socket != -1;
  }
  // Nothing to ask of this peer.
  if (refill == kRangeBusy) {
    c.wait_writer = true;  // kept: scheduled again at the next write result or tick
    return false;
  }
  if (refill != 0) {
    delete_record(c);
    return false;
  }
  // With no request possible, the peer's list is brought up to date from the table: finished
  // folders leave it, unfinished ones are added, and old bitmaps are discarded for a new request.
  // If nothing changes, the connection has no further use and is deleted.
  bool changed = false;
  for (auto& [id, f] : table_) {
    const bool whole = (f->status & 15) != 0 && f->present >= f->total;
    Listed* l = listed(c, id);
    if (whole) {
      if (l) {
        drop_listed(c, id);
        changed = true;
      }
      continue;
    }
    if (!l) {
      // c.offered lets this path add a folder at most once per connection; otherwise a peer that
      // had it dropped would be given it again on the next pass. Nodes in bad_nodes are left out
      // as well.
      if (c.offered.count(id) || f->bad_nodes.count(c.key & swarmelconn::kNodeMask)) continue;
      c.offered.insert(id);
      Listed added;
      added.id = id;
      // Inserting at the upper bound keeps the IdOrder sorting that the search for the start
      // folder depends on.
      c.folders.insert(std::upper_bound(c.folders.begin(), c.folders.end(), added,
                                        [](const Listed& a, const Listed& b) { return IdOrder{}(a.id, b.id); }),
                       added);
      ++f->incomplete_sources;
      changed = true;
    } else if (!l->complete && l->bitmap_known && l->bad == 0 && l->bitmap_requests < 3) {
      l->bitmap.clear();
      l->bitmap_known = false;
      changed = true;
    }
  }
  if (changed) return true;
  delete_record(c);
  return false;
}

// ---- torrent fetch ---------------------------------------------------------------------------

DownloadCore::Step DownloadCore::fetch_torrent(Connection& c, Folder& f, Listed&) {
  if (f.root.empty()) {
    FolderFacts facts;
    if (!ctx_.folders->lookup(f.id.data(), facts)) {
      drop_listed(c, f.id);
      return Step::kGone;
    }
    f.root = facts.root;
  }
  PeerRequest r;
  r.contentId = f.id;
  if (!f.chunks) {
    r.type = kTypeChecksumList;
  } else {
    const int i = f.chunks->next();
    if (i < 0) {
      finish_container(f);
      return Step::kGone;
    }
    const ChunkEntry& e = f.chunks->entries()[static_cast<size_t>(i)];
    r.type = kTypeTorrentChunk;
    r.setArguments(e.offset, e.length);
    // on_chunk uses this index to find the entry whose length, CRC and offset the reply must
    // match.
    c.asked = static_cast<uint32_t>(i);
  }
  c.asked_folder = f.id;
  return send_request(c, r) ? Step::kSent : Step::kGone;
}

// Saves a received list and prepares the container's download, or skips the download when the
// backup container can be put back. A list that fails the checks costs the peer this folder.
void DownloadCore::on_checksum_list(Connection& c, Folder& f) {
  // Several peers may be asked for the list before one answers. The first accepted list wins;
  // replacing it would throw away chunks already marked done.
  if ((f.status & 15) != 0 || f.chunks) return;
  ChecksumListView list;
  // Only the chunk size a container's size gives is taken: any other would let the peer size the
  // chunks it answers (up to the whole container in one reply).
  if (!readChecksumList(c.payload.data(), c.payload.size(), list) || list.containerSize > kMaxContainerBytes ||
      list.containerSize < kMinChecksummedContainer || list.chunkSize != checksumChunkSize(list.containerSize)) {
    drop_listed(c, f.id);
    return;
  }
  const std::string hex = hex_of(f.id);
  const std::string crc = path_of(f.root, MetadataFile::kChecksums);
  if (const uint32_t rc = crc.empty() ? platform::kErrorPathNotFound : write_whole(crc, c.payload)) {
    log(4, "err(%u): cannot save crc of (%s).", rc, hex.c_str());
    leave_table(f.id);
    return;
  }
  const std::string tor = path_of(f.root, MetadataFile::kTorrent);
  const std::string bak = path_of(f.root, MetadataFile::kTorrentBackup);
  // The previous version's container is still right when its list is the same, and when it is
  // the image this folder's id names.
  if (same_file_bytes(path_of(f.root, MetadataFile::kChecksumsOld), c.payload) &&
      fs_check_torrent(bak.c_str(), f.id.data()) == 0) {
    ::chmod(tor.c_str(), 0666);
    ::unlink(tor.c_str());
    if (::rename(bak.c_str(), tor.c_str()) == 0) {
      f.status = 1;
      ctx_.folders->set_status(f.id.data(), 1);
      return;
    }
  }
  const std::string part = path_of(f.root, MetadataFile::kTorrentDownload);
  if (f.tor_fd >= 0) ::close(f.tor_fd);
  // Truncated and then sized in advance, so chunks can be written at their own offsets in whatever
  // order they arrive.
  f.tor_fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f.tor_fd >= 0) (void)::ftruncate(f.tor_fd, list.containerSize);
  f.container_size = list.containerSize;
  f.chunks = std::make_unique<ChunkTable>(list);
  // Each chunk is judged by the CRCs of this one list, so if the finished container proves wrong,
  // reject_container holds its sender responsible and not the peers that sent chunks.
  f.list_sender = c.key & swarmelconn::kNodeMask;
}

// Checks one chunk against its table entry, writes it at its offset and marks it done. A chunk
// that another peer has already delivered is ignored.
void DownloadCore::on_chunk(Connection& c, Folder& f) {
  const uint32_t i = c.asked;
  c.asked = kAnswered;
  if ((f.status & 15) != 0 || !f.chunks || i >= f.chunks->entries().size() || f.chunks->done(i)) return;
  const ChunkEntry& e = f.chunks->entries()[i];
  // A wrong length or CRC takes the folder off this peer's list. The chunk stays undone, so it can
  // be asked of another peer; a connection left without folders is deleted.
  if (c.payload.size() != e.length || chunkCrc(c.payload.data(), c.payload.size()) != e.crc) {
    drop_listed(c, f.id);
    if (c.folders.empty()) delete_record(c);
    return;
  }
  if (f.tor_fd < 0 || ::pwrite(f.tor_fd, c.payload.data(), c.payload.size(), e.offset) !=
                          static_cast<ssize_t>(c.payload.size())) {
    log(4, "err(%u): cannot write torrent of f(%s).", platform::errnoToWin32(errno), hex_of(f.id).c_str());
    return;  // asked again
  }
  // Marked only after the whole write succeeded, since finish_container relies on done chunks
  // being in the file.
  f.chunks->markDone(i);
}

void DownloadCore::finish_container(Folder& f) {
  const std::string part = path_of(f.root, MetadataFile::kTorrentDownload);
  const std::string tor = path_of(f.root, MetadataFile::kTorrent);
  if (f.tor_fd >= 0) ::close(f.tor_fd);
  f.tor_fd = -1;
  // The CRCs came from a peer and show only that the chunks fit its list. This check ties the
  // assembled file to the folder's id, so it must pass before the file takes the final name.
  if (const uint32_t rc = fs_check_torrent(part.c_str(), f.id.data())) {
    log(0, "err(%u): torrent of f(%s) is not the folder's.", rc, hex_of(f.id).c_str());
    reject_container(f);
    return;
  }
  ::chmod(tor.c_str(), 0666);
  ::unlink(tor.c_str());
  if (::rename(part.c_str(), tor.c_str()) != 0) {
    log(0, "err(%u): cannot rename torrent of f(%s).", platform::errnoToWin32(errno), hex_of(f.id).c_str());
    reject_container(f);
    return;
  }
  // The table is no longer needed, and status 1 keeps schedule() from fetching the container
  // again.
  f.chunks.reset();
  f.status = 1;
  ctx_.folders->set_status(f.id.data(), 1);
}

// Deletes the partial container and its list and drops the table, so the next fetch_torrent call
// starts again from a checksum list. The list's sender is shut out of this folder.
void DownloadCore::reject_container(Folder& f) {
  ::unlink(path_of(f.root, MetadataFile::kTorrentDownload).c_str());
  ::unlink(path_of(f.root, MetadataFile::kChecksums).c_str());
  f.chunks.reset();
  f.container_size = 0;
  f.bad_nodes.insert(f.list_sender);
  // bad_nodes stops later offers, but live connections may already list the folder. One node can
  // hold several connections, so keys are compared by their node part, and a count of 4 makes
  // schedule() skip the entry.
  for (auto& [key, c] : connections_)
    if ((key & swarmelconn::kNodeMask) == f.list_sender)
      if (Listed* l = listed(*c, f.id)) l->bad = 4;
}

// ---- data download ---------------------------------------------------------------------------

bool DownloadCore::open_folder(Connection& c, Folder& f) {
  FolderFacts facts;
  // finish_folder stores 3 or 15, so a folder that has already ended, either way, is not opened
  // again.
  if (!ctx_.folders->lookup(f.id.data(), facts) || facts.status >= 3) {
    drop_listed(c, f.id);
    return false;
  }
  f.root = facts.root;
  const std::string root = platform::utf16ToUtf8(facts.root);
  IFolder* folder = nullptr;
  const uint32_t rc = ctx_.open_folder(f.id.data(), root.c_str(), facts.state_file.c_str(), &folder);
  if (rc != 0) {
    log(4, "err: cannot open f(%s).", hex_of(f.id).c_str());
    leave_table(f.id);
    return false;
  }
  f.folder = folder;
  folder_summary s{};
  folder->get_summary(&s);
  f.sectors = s.sector_count;
  // No wanted ranges remain, so the folder is finished without asking for anything.
  if (s.range_capacity == 0) {
    finish_folder(f, true);
    return false;
  }
  f.total = s.total_bytes;
  f.present = s.present_bytes;
  const uint64_t t = now();
  f.window = std::make_unique<RateWindow>(ctx_.timing.rateSampleMs);
  f.window->reset(f.present, static_cast<uint32_t>(t));
  f.window_start = t;
  f.window_last = static_cast<uint32_t>(t);
  // Rounds capacity plus one up to a multiple of 32: 31 gives 32, 32 gives 64, 40 gives 64. count
  // goes in as the room available and comes back as the entries filled, to which the table is then
  // cut.
  uint64_t count = (uint64_t{s.range_capacity} + 1 + 31) / 32 * 32;
  f.ranges.assign(count, wanted_range{});
  const bool big_node = ctx_.settings.node_id->load(std::memory_order_relaxed) >= (uint64_t{1} << 32);
  if (folder->get_wanted_ranges(big_node ? 1 : 0, f.ranges.data(), &count) != 0) count = 0;
  f.ranges.resize(count);
  // The caller fields belong to this scheduler: the first counts requests for the range, the
  // second becomes kAnswered once its data is accepted.
  for (wanted_range& r : f.ranges) r.caller[0] = r.caller[1] = 0;
  return true;
}

void DownloadCore::finish_folder(Folder& f, bool success) {
  const std::string hex = hex_of(f.id);
  // Id and hex text are copied up front because f is not to be used once leave_table has run.
  const ContentId id = f.id;
  close_folder(f);
  ctx_.folders->set_status(id.data(), success ? 3 : 15);
  if (success) {
    log(4, "f(%s) was downloaded successfully.", hex.c_str());
  } else {
    service_log("f(%s) was downloaded unsuccessfully.\r\n", hex.c_str());
    log(4, "f(%s) was downloaded unsuccessfully.", hex.c_str());
  }
  leave_table(id);
}

// A folder whose write failed ends now with folder_error: on a full disk every later range
// would fail the same way, and what arrived meanwhile was only thrown away. Ranges already on
// the wire are released when they arrive; what was written stays for the next attempt.
void DownloadCore::write_failed(Folder& f, uint32_t result, uint32_t sector) {
  ++f.failed_writes;
  const std::string root = platform::utf16ToUtf8(f.root);
  const std::string file = sectorFile(f.root, sector);
  platform::VolumeFacts disk;
  const uint32_t unreadable = platform::queryVolume(root, disk);
  const std::string where =
      unreadable ? "unreadable(" + std::to_string(unreadable) + ")" : platform::describeVolume(disk);
  std::string why = platform::winErrorText(result);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  if (why.empty()) why = "Unknown error.";
  service_log("err(%u): write of f(%s) in %s failed (file %s): %s Disk %s.\r\n", result, hex_of(f.id).c_str(),
              root.c_str(), file.empty() ? "?" : file.c_str(), why.c_str(), where.c_str());
  finish_folder(f, false);
}

// Opens the folder if needed, gets an incomplete peer's bitmap, then asks for one range the peer
// holds. When the table is used up it is refilled or the folder finished; refill carries the
// engine's result back to schedule().
DownloadCore::Step DownloadCore::download(Connection& c, Folder& f, Listed& l, uint32_t& refill) {
  if (!f.folder && !open_folder(c, f)) return Step::kGone;
  if (l.complete) {
    if (l.bad == 0 && l.bitmap_known) {
      l.bitmap.clear();
      l.bitmap_known = false;
    }
  } else if (!l.bitmap_known) {
    PeerRequest r;
    r.type = kTypeSectorBitmap;
    r.contentId = f.id;
    c.asked_folder = f.id;
    c.asked = kNoIndex;
    ++l.bitmap_requests;
    return send_request(c, r) ? Step::kSent : Step::kGone;
  }
  // Range choice: fewest requests, the highest index on ties; an unasked one ends the scan.
  int best = -1;
  size_t done = 0;
  // With request counts 1, 0, 2 the scan takes index 2, then index 1 for its lower count, and
  // stops there because nothing can beat zero.
  for (size_t k = f.ranges.size(); k-- > 0;) {
    const wanted_range& r = f.ranges[k];
    if (r.caller[1] == kAnswered) {
      ++done;
      continue;
    }
    bool held = l.complete;
    if (!held) {
      held = true;
      // One missing sector rules the range out, last_sector included, as a request covers the
      // whole range.
      for (uint64_t s = r.first_sector; s <= r.last_sector && held; ++s)
        held = sectorPresent(l.bitmap.data(), l.bitmap.size(), s);
    }
    if (!held) continue;
    if (best < 0 || r.caller[0] < f.ranges[static_cast<size_t>(best)].caller[0]) best = static_cast<int>(k);
    if (r.caller[0] == 0) break;
  }
  if (best >= 0) {
    wanted_range& r = f.ranges[static_cast<size_t>(best)];
    c.range = folder_range{};
    std::memcpy(c.range.content_id, f.id.data(), 16);
    c.range.first_sector = r.first_sector;
    c.range.last_sector = r.last_sector;
    // Must come before the request is built, which takes its compression flag from c.range. A
    // failure here moves on to the next folder and leaves the request counts unchanged.
    if (const uint32_t rc = f.folder->prepare_range(&c.range)) {
      log(0, "err(%u): cannot prepare f(%s).", rc, hex_of(f.id).c_str());
      return Step::kNext;
    }
    PeerRequest req;
    req.type = kTypeSectorRun;
    req.contentId = f.id;
    req.flags = static_cast<uint16_t>(c.range.flags & kFlagCompressed);
    if (ctx_.settings.security->load(std::memory_order_relaxed)) req.flags |= kFlagEnciphered;
    req.setArguments(r.first_sector, r.last_sector);
    c.asked = static_cast<uint32_t>(best);
    c.asked_folder = f.id;
    // Raising the count steers other peers to less requested ranges. Once all have been asked, the
    // same range may go to a second peer, so one stalled peer does not hold up the end.
    ++r.caller[0];
    ++f.in_flight;
    return send_request(c, req) ? Step::kSent : Step::kGone;
  }
  // The scan stops early only after choosing a range, so here it has seen the whole table and done
  // is a full count. Open entries remain that this peer lacks, so another folder is tried.
  if (done < f.ranges.size()) return Step::kNext;
  // Every entry done: the folder is complete, or the table is refilled.
  if (f.failed_writes) {
    finish_folder(f, false);
    return Step::kGone;
  }
  folder_summary s{};
  f.folder->get_summary(&s);
  if (s.range_capacity != 0) {
    uint64_t count = (uint64_t{s.range_capacity} + 1 + 31) / 32 * 32;
    f.ranges.assign(count, wanted_range{});
    const bool big_node = ctx_.settings.node_id->load(std::memory_order_relaxed) >= (uint64_t{1} << 32);
    refill = f.folder->get_wanted_ranges(big_node ? 1 : 0, f.ranges.data(), &count);
    if (refill != 0) count = 0;
    f.ranges.resize(count);
    for (wanted_range& r : f.ranges) r.caller[0] = r.caller[1] = 0;
    if (refill == kRangeBusy || count) return Step::kNext;
  }
  finish_folder(f, true);
  return Step::kGone;
}

// An empty bitmap takes the folder off the peer's list. Otherwise the payload is moved into the
// entry, and its bytes count towards the folder's rate.
void DownloadCore::on_bitmap(Connection& c, Folder& f) {
  if (c.payload.empty()) {
    drop_listed(c, f.id);
    return;
  }
  Listed* l = listed(c, f.id);
  if (!l || c.reply.contentId != f.id) return;
  l->bitmap = std::move(c.payload);
  l->bitmap_known = true;
  if (f.window) {
    const uint64_t t = now();
    f.window->add(l->bitmap.size(), static_cast<uint32_t>(t));
    f.window_last = static_cast<uint32_t>(t);
  }
}

// Takes a range reply through deciphering, the length check and accept_range. Only a result of 0
// closes the table entry; in the other cases it stays open and can be asked for again.
void DownloadCore::on_range(Connection& c, Folder& f) {
  const uint32_t i = c.asked;
  c.asked = kAnswered;
  if (f.in_flight > 0) --f.in_flight;
  // The folder may have been closed while the request was on the wire; then only the buffer is
  // left to release.
  if (!f.folder || i >= f.ranges.size() || !c.range.buffer) {
    release_payload(c);
    return;
  }
  // Deciphered in place, and first, because the length check below reads the payload itself.
  if (c.request.flags & kFlagEnciphered) ctx_.cipher->apply(static_cast<uint8_t*>(c.range.buffer), c.reply.length);
  if (!rangePayloadLongEnough(static_cast<uint8_t*>(c.range.buffer), c.reply.length,
                              (c.range.flags & kRangeCompressed) != 0, static_cast<uint32_t>(c.range.byte_length))) {
    release_payload(c);
    drop_listed(c, f.id);
    if (c.folders.empty()) delete_record(c);
    return;
  }
  if (ctx_.settings.no_disk->load(std::memory_order_relaxed)) {
    release_payload(c);  // the entry stays open
    return;
  }
  Listed* l = listed(c, f.id);
  c.range.completion_port = &port_;
  c.range.completion_key = static_cast<uintptr_t>(c.key);
  const uint64_t bytes = c.range.byte_length;
  c.operation = 'w';
  c.request.type = 4;
  const uint32_t rc = f.folder->accept_range(&c.range);
  // The pointer is given up whatever the result, so a later release_payload does not touch a
  // buffer that was handed to accept_range.
  c.range.buffer = nullptr;
  const uint64_t t = now();
  if (f.window) {
    f.window->add(bytes, static_cast<uint32_t>(t));
    f.window_last = static_cast<uint32_t>(t);
  }
  if (rc == 0) {
    // Closed before the write result is known, so that no other peer is asked for the range
    // meanwhile.
    f.ranges[i].caller[0] = f.ranges[i].caller[1] = kAnswered;
    f.present += bytes;
    // Good data clears the count, so it takes more than three bad ranges without an accepted one
    // between them to exclude a peer.
    if (l) l->bad = 0;
    c.pending = true;  // the write result schedules the next request
    c.activity = t;
    return;
  }
  c.operation = 0;
  if (rc >= 0x80000000u) {
    // Results from 0x80000000 up carry a sector number counted down from the top: 0xFFFFFFFF is
    // sector 0, 0xFFFFFFFA is sector 5.
    const uint32_t sector = 0xFFFFFFFFu - rc;
    uint8_t count = 0;
    if (l) {
      // With the bit cleared, download() no longer sees this range as held by the peer. A complete
      // source has no bitmap, so for it only the bad count applies.
      if (!l->complete) clearSector(l->bitmap.data(), l->bitmap.size(), sector);
      count = ++l->bad;
      // The count lives in the connection record, which is deleted once the peer has nothing left
      // to offer; a tracker listing the peer again must not clear its record for this folder.
      if (count > 3) f.bad_nodes.insert(c.key & swarmelconn::kNodeMask);
    }
    log(0, "err: b(%u) of f(%s) from s(%s) modified(%u).", sector, hex_of(f.id).c_str(), peer(c).c_str(), count);
    return;
  }
  log(0, "err(%u): range of f(%s) from s(%s) refused.", rc, hex_of(f.id).c_str(), peer(c).c_str());
  drop_listed(c, f.id);
}

}  // namespace swarmelsrv
