/*
 * Drives folder downloads over many peer connections: messages add folders and sources,
 * completions advance the connections, and after_wait does the timed work. Each record's operation
 * tells its stage: 'c' connecting, 'h' awaiting a reply header, 'q' held for bandwidth, 'b'
 * receiving the payload, 0 idle. send_request leads through on_receive to reply_complete, which
 * calls schedule_all for the next step. A record's address is its completion key, so a record with
 * pending set must outlive its operation; closing_ keeps deleted ones until then. Calls that can
 * close a connection can also delete its record.
 */
#include "swarmelsrv/transfer/download_core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "enginecommon/md5.h"
#include "platform/little_endian.h"
#include "platform/win_error.h"
#include "swarmelconn/vnet.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelsrv/transfer/download_parts.h"
#include "swarmelsrv/transfer/payload_rules.h"
#include "swarmelsrv/transfer/peer_text.h"

namespace swarmelsrv {

// ---- the connection library ------------------------------------------------------------------

uint32_t VnetPeerNet::connect(uint64_t node, platform::CompletionPort* port, uintptr_t key,
                              swarmelconn::VOverlapped* overlapped) {
  if (vnet_connectpeer(node, kPeerVirtualPort, 5, port, key, overlapped) == 0) return 0;
  return vnet_last_error();
}
int VnetPeerNet::bind(int64_t socket, platform::CompletionPort* port, uintptr_t key) {
  return vnet_iobind(socket, port, key) == 0 ? 0 : -1;
}
int VnetPeerNet::receive(int64_t socket, char* buffer, uint32_t length, swarmelconn::VOverlapped* overlapped) {
  const int rc = vnet_vrecv(socket, buffer, length, overlapped);
  // An operation still in progress counts as success, because its result arrives through the port.
  // After -1 the callers expect no completion.
  return rc == 0 || vnet_last_error() == platform::kErrorIoPending ? 0 : -1;
}
int VnetPeerNet::send(int64_t socket, const char* buffer, uint32_t length) {
  // No overlapped is passed: the caller compares the returned count with the request size at once.
  return vnet_vsend(socket, buffer, length, nullptr);
}
void VnetPeerNet::close(int64_t socket) { vnet_closevsocket(socket); }
bool VnetPeerNet::peer_address(int64_t socket, uint32_t* address) {
  // Gives the address in network order, and fails for anything but an IPv4 peer.
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
    return false;
  *address = a.sin_addr.s_addr;
  return true;
}
std::string VnetPeerNet::peer_text(uint64_t node) { return swarmelsrv::peerText(node, 0); }

// ---- the core --------------------------------------------------------------------------------

bool DownloadCore::IdOrder::operator()(const ContentId& a, const ContentId& b) const {
  // The same order as contentIdLess; source_added relies on it to keep each record's folder list
  // sorted.
  const uint64_t ah = platform::loadU64(a.data() + 8), bh = platform::loadU64(b.data() + 8);
  if (ah != bh) return ah < bh;
  return platform::loadU64(a.data()) < platform::loadU64(b.data());
}

DownloadCore::DownloadCore(DownloadContext context, platform::CompletionPort& port)
    : ctx_(std::move(context)), port_(port), global_(ctx_.timing.rateSampleMs) {
  // Default functions are filled in only where the context left them empty.
  if (!ctx_.open_folder)
    ctx_.open_folder = [](const uint8_t* id, const char* root, const char* state_file, IFolder** out) {
      return fs_open_folder(id, root, state_file, 1, 1, out);
    };
  if (!ctx_.close_folder) ctx_.close_folder = [](IFolder* folder) { return fs_close_folder(folder); };
  const uint64_t t = now();
  global_.reset(0, static_cast<uint32_t>(t));
  // Starting from now puts the first pass one full interval after construction.
  last_tick_ = t;
}

// A wait of 0 skips the drain. After an earlier shutdown the maps are empty and this finds nothing
// to do.
DownloadCore::~DownloadCore() { shutdown(0, nullptr); }

void DownloadCore::log(int level, const char* fmt, ...) {
  if (!ctx_.log) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ctx_.log(level, buf);
}

void DownloadCore::service_log(const char* fmt, ...) {
  if (!ctx_.service_log) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  ctx_.service_log(buf);
}

std::string DownloadCore::peer(const Connection& c) { return ctx_.net->peer_text(c.key & swarmelconn::kNodeMask); }

uint32_t DownloadCore::limit() const { return ctx_.settings.bandwidth->load(std::memory_order_relaxed); }
// A limit of 4096 or less means no limit at all.
bool DownloadCore::limited() const { return limit() >= 4097; }

// Records are held by pointer, so the result survives changes to other records but not the
// deletion of its own. Code that may have deleted it must look up the key again.
DownloadCore::Connection* DownloadCore::find(uint64_t key) const {
  auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : it->second.get();
}

bool DownloadCore::has_folder(const ContentId& id) const { return table_.count(id) != 0; }

std::vector<uint32_t> DownloadCore::range_requests(const ContentId& id) const {
  std::vector<uint32_t> out;
  auto it = table_.find(id);
  if (it == table_.end()) return out;
  for (const wanted_range& r : it->second->ranges) out.push_back(r.caller[0]);
  return out;
}

DownloadCore::ConnectionView DownloadCore::connection(uint64_t key) const {
  ConnectionView v;
  if (const Connection* c = find(key)) {
    v.exists = true;
    v.socket = c->socket;
    v.operation = c->operation;
    v.kind = c->kind;
    v.retries = c->retries;
    v.next_attempt = c->next_attempt;
    v.folders = c->folders.size();
  }
  return v;
}

// ---- messages --------------------------------------------------------------------------------

uint32_t DownloadCore::handle_message(QueueMessage& m, bool synchronous) {
  switch (m.tag()) {
    case kTagFolderAdded: folder_added(m); return 0;
    case kTagSourceAdded: source_added(m); return 0;
    case kTagProgress: return progress(m);
    case kTagFolderRemoved: return folder_removed(m);
    // Only a synchronous caller learns that the tag was unknown; otherwise the message is dropped
    // silently.
    default: return synchronous ? platform::kErrorInvalidParameter : 0;
  }
}

void DownloadCore::folder_added(const QueueMessage& m) {
  const uint8_t status = m.bytes[56];
  // Lets through low four bits of 0, 1 and 2, and with the suspended bit 8, 9 and 10.
  if ((status & 15) == 15 || (status & 7) > 2) return;
  ContentId id;
  std::memcpy(id.data(), m.bytes + 24, 16);
  const uint64_t total = platform::loadU64(m.bytes + 40);
  auto& slot = table_[id];
  if (!slot) {
    slot = std::make_unique<Folder>();
    slot->id = id;
    // Present is the total minus the bytes still missing, never below 0: 100 with 30 missing gives
    // 70, with 130 missing gives 0. A repeated message for a known folder leaves this count alone.
    slot->present = total - std::min(total, platform::loadU64(m.bytes + 48));
  }
  slot->total = total;
  slot->status = status;
  slot->suspended = (status >> 3) & 1;
  // A folder that is not suspended starts a burst, which maintain uses to open connections faster.
  // A suspended one ends any burst under way.
  burst_ = status < 3 ? ctx_.settings.connection_limit->load(std::memory_order_relaxed) : 0;
}

void DownloadCore::source_added(const QueueMessage& m) {
  ContentId id;
  std::memcpy(id.data(), m.content_id(), 16);
  auto it = table_.find(id);
  // A source for an unknown folder is dropped, so the folder's own message must come first.
  if (it == table_.end()) return;
  Folder& f = *it->second;
  const uint64_t key = m.source_key();
  const bool complete = (platform::loadU16(m.bytes + 34) & 0x8000) != 0;
  // One record per source key, shared by all folders which that source has.
  auto& slot = connections_[key];
  if (!slot) {
    slot = std::make_unique<Connection>();
    slot->key = key;
    counters_.records.store(static_cast<uint32_t>(connections_.size()), std::memory_order_relaxed);
  }
  Connection& c = *slot;
  if (Listed* l = listed(c, id)) {
    // The source is already listed: only a change between complete and incomplete matters, and it
    // moves one count across.
    if (l->complete == complete) return;
    (complete ? f.incomplete_sources : f.complete_sources)--;
    (complete ? f.complete_sources : f.incomplete_sources)++;
    l->complete = complete;
    // The old sector bitmap no longer describes the peer, so it is forgotten; an entry marked bad
    // keeps what it has.
    if (l->bad == 0) {
      l->bitmap.clear();
      l->bitmap_known = false;
    }
    return;
  }
  Listed l;
  l.id = id;
  l.complete = complete;
  // A node already held bad for this folder stays so when it is announced again.
  if (f.bad_nodes.count(key & swarmelconn::kNodeMask)) l.bad = 4;
  c.folders.insert(std::upper_bound(c.folders.begin(), c.folders.end(), l,
                                    [](const Listed& a, const Listed& b) { return IdOrder{}(a.id, b.id); }),
                   std::move(l));
  (complete ? f.complete_sources : f.incomplete_sources)++;
  log(4, "add %s s(%s) of f(%s).", complete ? "complete" : "incomplete", peer(c).c_str(),
      md5_hex(id.data()).c_str());
}

uint32_t DownloadCore::progress(QueueMessage& m) {
  uint8_t* p = m.bytes + 8;  // a DOWNLOAD_PROGRESS
  ContentId id;
  std::memcpy(id.data(), p, 16);
  auto it = table_.find(id);
  if (it == table_.end()) {
    // Clears the id and both byte counts; the fields from byte 32 on stay as the caller sent them.
    std::memset(p, 0, 32);
    return platform::kErrorFileNotFound;
  }
  Folder& f = *it->second;
  const uint64_t t = now();
  uint64_t total = f.total, done = f.present;
  uint32_t rate = 0, left = 0;
  uint16_t in_flight = 0;
  if ((f.status & 15) == 0 && f.chunks && f.container_size) {
    // While the container itself is being fetched, progress is counted in its bytes by finished
    // chunks, and rate and time left stay 0.
    total = f.container_size;
    done = 0;
    for (const ChunkEntry& e : f.chunks->entries())
      if (e.state > kChunkDoneAbove) done += e.length;
  } else if ((f.status & 15) > 2 || !f.window) {
    left = kUnknownTimeLeft;
  } else {
    in_flight = static_cast<uint16_t>(f.in_flight);
    const RateWindow& w = *f.window;
    const uint64_t got = std::min(w.total(), total);
    if (olderThan(static_cast<uint32_t>(t), f.window_last, ctx_.timing.progressStaleMs)) {
      left = kStaleTimeLeft;
    } else if (got <= w.startTotal()) {
      left = kUnknownTimeLeft;  // the window has not grown: no estimate
    } else {
      rate = w.rate(static_cast<uint32_t>(t));
      // Time so far times bytes left, divided by bytes gained: 2000000 bytes in 10000 ms with
      // 6000000 to go gives 30000 ms. The product needs 128 bits, and the result is capped at 32.
      const unsigned __int128 l = static_cast<unsigned __int128>(t - f.window_start) * (total - got) /
                                  (got - w.startTotal());
      left = l > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(l);
    }
  }
  platform::storeU64(p + 16, total);
  platform::storeU64(p + 24, done);
  platform::storeU32(p + 32, rate);
  platform::storeU32(p + 36, left);
  platform::storeU16(p + 40, f.status);
  platform::storeU16(p + 42, in_flight);
  // The source counts are signed, so a negative one is reported as 0 rather than as a huge
  // unsigned value.
  platform::storeU16(p + 44, static_cast<uint16_t>(std::max(0, f.complete_sources)));
  platform::storeU16(p + 46, static_cast<uint16_t>(std::max(0, f.incomplete_sources)));
  return 0;
}

uint32_t DownloadCore::folder_removed(const QueueMessage& m) {
  ContentId id;
  std::memcpy(id.data(), m.content_id(), 16);
  auto it = table_.find(id);
  if (it == table_.end()) return kNotInTable;
  for (auto& [key, c] : connections_) {
    auto l = std::find_if(c->folders.begin(), c->folders.end(), [&](const Listed& x) { return x.id == id; });
    // The source counts are not adjusted here, unlike in drop_listed, because the folder that
    // holds them is going away.
    if (l != c->folders.end()) c->folders.erase(l);
    // A connection still busy with this folder becomes due at once, so that maintain gives it
    // other work as soon as it is idle.
    if (c->asked_folder == id && c->asked != kNoIndex && c->socket != -1) c->next_attempt = 0;
  }
  Folder& f = *it->second;
  // Also the result when the folder was in the table but had never been opened.
  uint32_t result = kNotInTable;
  if (f.folder) {
    result = ctx_.close_folder(f.folder);
    // Cleared so that close_folder below does not close the same handle again.
    f.folder = nullptr;
  }
  close_folder(f);
  if (f.tor_fd >= 0) ::close(f.tor_fd);
  table_.erase(it);
  return result;
}

// ---- completions -----------------------------------------------------------------------------

void DownloadCore::handle_completion(const platform::Completion& comp) {
  // Write results carry the record's map key in both fields, not an address. They must be sorted
  // out before the key is cast to a pointer.
  if (comp.key == reinterpret_cast<uintptr_t>(comp.overlapped)) {
    on_write(comp.key, comp.bytes);
    return;
  }
  auto* c = reinterpret_cast<Connection*>(comp.key);
  // A record deleted while its operation was outstanding: this was that operation.
  for (auto it = closing_.begin(); it != closing_.end(); ++it)
    if (it->get() == c) {
      // The connect succeeded after its record was deleted; the new socket has no other owner, so
      // it is closed here.
      if (c->operation == 'c' && c->ov.socket != -1) ctx_.net->close(c->ov.socket);
      closing_.erase(it);
      return;
    }
  if (find(c->key) != c) return;
  c->pending = false;
  if (c->operation == 'c') {
    on_connect(*c);
    return;
  }
  on_receive(*c, comp.bytes);
}

void DownloadCore::on_connect(Connection& c) {
  const uint64_t t = now();
  const uint32_t code = c.ov.code;
  const int64_t socket = c.ov.socket;
  // maintain sets this counter afresh, so it may already be 0 when a late connect completes.
  if (connecting_) --connecting_;
  const std::string who = peer(c);
  if (socket == -1) {
    if (code != 1168) log(3, "err: failed(%u) to connect s(%s).", c.retries, who.c_str());
    c.operation = 255;
    close_and_retry(c, t);
    return;
  }
  c.socket = socket;
  switch (code) {
    case 1:
    case 2: {
      c.kind = code == 1 ? 2 : 1;
      log(4, "connected(%s) to s(%s).", code == 1 ? "TCP_D" : "TCP_R", who.c_str());
      uint32_t a = 0;
      // A peer at a private address counts as local (kind 3) unless that address is a listed
      // gateway; without a list, each private address does. Kind 3 can be exempt from rate
      // accounting and the bandwidth queue.
      if (ctx_.net->peer_address(socket, &a) && is_private_ipv4(a)) {
        const auto* g = ctx_.settings.gateways;
        if (!g || std::find(g->begin(), g->end(), a) == g->end()) c.kind = 3;
      }
      break;
    }
    case 3:
      log(4, "connected(TCP_T) to s(%s).", who.c_str());
      // A connection of this type is not used: it is closed and tried again after relayedRetryMs
      // plus the usual retry step.
      close_and_retry(c, t + ctx_.timing.relayedRetryMs);
      return;
    case 4:
      c.kind = 4;
      log(4, "connected(UDP_T) to s(%s).", who.c_str());
      break;
    default: {
      c.kind = 4;
      // The third counter takes the third try and anything later.
      const unsigned slot = std::min<unsigned>(c.retries, 2);
      counters_.udp_connects[slot].fetch_add(1, std::memory_order_relaxed);
      log(4, "connected(UDP_D) to s(%s) -- %llu / %llu / %llu.", who.c_str(),
          static_cast<unsigned long long>(counters_.udp_connects[0].load()),
          static_cast<unsigned long long>(counters_.udp_connects[1].load()),
          static_cast<unsigned long long>(counters_.udp_connects[2].load()));
      break;
    }
  }
  c.ov = {};
  // The key must be the record's address, since handle_completion casts it back.
  ctx_.net->bind(socket, &port_, reinterpret_cast<uintptr_t>(&c));
  ++active_;
  counters_.active.store(active_, std::memory_order_relaxed);
  if (active_ > counters_.max_active.load(std::memory_order_relaxed))
    counters_.max_active.store(active_, std::memory_order_relaxed);
  c.connected_at = t;
  c.received = 0;
  c.operation = 0;
  schedule_all(c);
}

// On false the connection has been closed and the record may be deleted, so the caller must not
// touch c again. The request is kept in c because on_receive checks the reply against it.
bool DownloadCore::send_request(Connection& c, const PeerRequest& request) {
  c.request = request;
  uint8_t wire[kPeerRequestBytes];
  encodePeerRequest(request, wire);
  if (ctx_.net->send(c.socket, reinterpret_cast<const char*>(wire), kPeerRequestBytes) != kPeerRequestBytes) {
    log(4, "err: s(%s) disconnected.", peer(c).c_str());
    close_and_retry(c, now());
    return false;
  }
  c.operation = 'h';
  // Set before the receive starts and taken back if it fails at once, because no completion
  // follows then.
  c.pending = true;
  c.activity = now();
  c.ov = {};
  if (ctx_.net->receive(c.socket, reinterpret_cast<char*>(c.header), kPeerRequestBytes, &c.ov) != 0) {
    c.pending = false;
    log(4, "err: s(%s) disconnected.", peer(c).c_str());
    close_and_retry(c, now());
    return false;
  }
  return true;
}

void DownloadCore::on_receive(Connection& c, uint32_t n) {
  const uint64_t t = now();
  // The socket was closed while this receive was outstanding. Its completion has now arrived, so
  // the clean-up that close_and_retry put off can run.
  if (c.socket == -1) {
    log(4, "err: s(%s) was closed by local side.", peer(c).c_str());
    close_and_retry(c, t);
    return;
  }
  if (n == 0) {
    log(4, "err: s(%s) was disconnected by remote side.", peer(c).c_str());
    close_and_retry(c, t);
    return;
  }
  c.activity = t;
  const bool lan = c.kind == 3;
  // Local traffic stays out of the rate when there is no limit or when local transfers are exempt
  // from it.
  if (!(lan && (!limited() || ctx_.settings.lan_free->load(std::memory_order_relaxed)))) {
    global_.add(n, static_cast<uint32_t>(t));
    counters_.bytes_received.store(global_.total(), std::memory_order_relaxed);
    const uint32_t r = global_.rate(static_cast<uint32_t>(t));
    counters_.rate.store(r, std::memory_order_relaxed);
    if (r > counters_.max_rate.load(std::memory_order_relaxed)) counters_.max_rate.store(r, std::memory_order_relaxed);
  }
  c.received += n;
  if (c.operation == 'h') {
    const Listed* l = listed(c, c.request.contentId);
    // The size this side is ready for: the buffer of a sector run or the length of the folder's
    // bitmap, and 0 for other types.
    uint32_t prepared = 0;
    if (c.request.type == kTypeSectorRun) prepared = static_cast<uint32_t>(c.range.byte_length);
    if (c.request.type == kTypeSectorBitmap) {
      auto it = table_.find(c.request.contentId);
      prepared = it == table_.end() ? 0 : static_cast<uint32_t>(bitmapBytes(it->second->sectors));
    }
    PeerRequest reply;
    // The listed id is null when the folder was taken from this record while the request was under
    // way.
    const ReplyCheck check = checkReplyHeader(c.header, n, c.request, l ? &l->id : nullptr, prepared, reply);
    switch (check) {
      case ReplyCheck::kOk: break;
      case ReplyCheck::kDisconnected: log(4, "err: s(%s) disconnected.", peer(c).c_str()); break;
      case ReplyCheck::kContentIdInconsistent: log(4, "err: s(%s) ContentId inconsistent.", peer(c).c_str()); break;
      case ReplyCheck::kUnknownResponse: log(0, "err: unknown response from s(%s).", peer(c).c_str()); break;
      case ReplyCheck::kPayloadTooLarge:
        log(4, "err: s(%s) announced %u bytes for type %u.", peer(c).c_str(), reply.length, reply.type);
        break;
    }
    if (check != ReplyCheck::kOk) {
      close_and_retry(c, t);
      return;
    }
    c.reply = reply;
    if (reply.length == 0) {
      reply_complete(c);
      return;
    }
    if (reply.type == kTypeSectorRun) {
      // Sector data is received straight into the folder's range buffer; other payloads get a
      // buffer of their own.
      c.target = static_cast<uint8_t*>(c.range.buffer);
      const bool subject = limited() && !(c.kind == 3 && ctx_.settings.lan_free->load(std::memory_order_relaxed));
      // A negative debt is credit left by the last pass. With -5000, a reply of 20000 starts at
      // once and makes the debt 15000, so the next one waits in the queue.
      if (subject && debt_ >= 0) {
        c.operation = 'q';
        bandwidth_queue_.push_back(c.key);
        return;
      }
      if (subject) debt_ += reply.length;
    } else {
      c.payload.assign(reply.length, 0);
      c.target = c.payload.data();
    }
    start_payload(c);
    return;
  }
  // 'b': the library completes a receive only with the whole length, or short at the end.
  if (n < c.reply.length) {
    log(4, "err: s(%s) was disconnected by remote side.", peer(c).c_str());
    close_and_retry(c, t);
    return;
  }
  reply_complete(c);
}

void DownloadCore::start_payload(Connection& c) {
  c.operation = 'b';
  c.pending = true;
  c.activity = now();
  c.ov = {};
  if (ctx_.net->receive(c.socket, reinterpret_cast<char*>(c.target), c.reply.length, &c.ov) != 0) {
    c.pending = false;
    log(4, "err: s(%s) disconnected.", peer(c).c_str());
    close_and_retry(c, now());
  }
}

void DownloadCore::reply_complete(Connection& c) {
  // A handler may delete the record (a short run from the peer's last folder): after it, c is
  // looked at only through the key.
  const uint64_t key = c.key;
  // A full reply proves the peer works, so earlier failures no longer count towards deletion.
  c.retries = 0;
  c.operation = 0;
  auto it = table_.find(c.request.contentId);
  Folder* f = it == table_.end() ? nullptr : it->second.get();
  if (f) {
    switch (c.reply.type) {
      case kTypeChecksumList: on_checksum_list(c, *f); break;
      case kTypeTorrentChunk: on_chunk(c, *f); break;
      case kTypeSectorBitmap: on_bitmap(c, *f); break;
      case kTypeSectorRun: on_range(c, *f); break;
      default: break;
    }
  } else if (c.range.buffer) {
    // The folder left the table while the reply was arriving, so no handler will take the range
    // buffer; it is given back here.
    fs_release_folder_range(&c.range);
  }
  // Scheduling goes on only if the handler left the record in place, connected and with nothing
  // outstanding.
  if (find(key) != &c || c.pending || c.socket == -1) return;
  schedule_all(c);
}

void DownloadCore::on_write(uint64_t key, uint32_t result) {
  Connection* c = find(key);
  if (!c) return;
  if (result != 0) {
    auto it = table_.find(c->asked_folder);
    // A failed write is charged to the folder, with the first sector of the range, and not to the
    // peer.
    if (it != table_.end()) write_failed(*it->second, result, c->range.first_sector);
  }
  c->pending = false;
  c->operation = 0;
  // The socket went away during the write; with pending now clear, the postponed clean-up can
  // finish.
  if (c->socket == -1) {
    close_and_retry(*c, now());
  } else {
    schedule_all(*c);
  }
  // Records that found the writer busy wait for any write result.
  std::vector<uint64_t> waiting;
  // Keys are collected first and looked up again below, because schedule_all may delete records
  // and upset a walk over the map.
  for (auto& [k, r] : connections_)
    if (r->wait_writer && !r->pending && r->socket != -1) waiting.push_back(k);
  for (uint64_t k : waiting)
    if (Connection* r = find(k)) {
      r->wait_writer = false;
      schedule_all(*r);
    }
}

// ---- records ---------------------------------------------------------------------------------

void DownloadCore::release_payload(Connection& c) {
  c.payload.clear();
  // clear alone keeps the capacity, and an idle record would go on holding its largest payload.
  c.payload.shrink_to_fit();
  if (c.range.buffer) fs_release_folder_range(&c.range);
  c.target = nullptr;
}

void DownloadCore::close_socket(Connection& c) {
  if (c.socket != -1) {
    ctx_.net->close(c.socket);
    c.socket = -1;
    if (active_) --active_;
  }
}

// The request the record had outstanding no longer counts against its folder.
void DownloadCore::forget_ask(Connection& c) {
  // Only a request still unanswered is counted in in_flight. The folder may be gone by now, hence
  // the lookup.
  if (c.asked != kNoIndex && c.asked != kAnswered) {
    auto it = table_.find(c.asked_folder);
    if (it != table_.end() && it->second->in_flight > 0) --it->second->in_flight;
  }
  c.asked = kNoIndex;
}

// Works in two stages. With an operation outstanding it only closes the socket and marks the
// record, since the buffers may still be in use; the completion handler then calls it again with
// pending clear, and the rest runs.
void DownloadCore::close_and_retry(Connection& c, uint64_t at) {
  close_socket(c);
  c.activity = at;
  if (c.pending) {
    c.operation = 255;
    return;
  }
  c.operation = 255;
  release_payload(c);
  forget_ask(c);
  std::erase(bandwidth_queue_, c.key);
  // The first failure waits one retry step, the second two, and the third in a row deletes the
  // record. After that c is gone.
  if (c.retries > 1) {
    delete_record(c);
    return;
  }
  c.operation = 0;
  c.kind = 0;
  ++c.retries;
  c.next_attempt = at + uint64_t{c.retries} * ctx_.timing.retryStepMs;
}

// c must not be used after this returns. Source counts and the outstanding request are settled
// first, while the record's lists are still there.
void DownloadCore::delete_record(Connection& c) {
  close_socket(c);
  release_payload(c);
  for (const Listed& l : c.folders) {
    auto it = table_.find(l.id);
    if (it == table_.end()) continue;
    (l.complete ? it->second->complete_sources : it->second->incomplete_sources)--;
  }
  forget_ask(c);
  log(3, "delete s(%s).", peer(c).c_str());
  std::erase(bandwidth_queue_, c.key);
  auto it = connections_.find(c.key);
  if (it == connections_.end()) return;
  // Taken out before the erase so that the record can move to closing_ without changing its
  // address, which the outstanding operation still uses.
  std::unique_ptr<Connection> gone = std::move(it->second);
  connections_.erase(it);
  counters_.records.store(static_cast<uint32_t>(connections_.size()), std::memory_order_relaxed);
  if (gone->pending) closing_.push_back(std::move(gone));  // its completion still comes
}

// Points into the record's vector, so adding or dropping a folder there makes it invalid.
DownloadCore::Listed* DownloadCore::listed(Connection& c, const ContentId& id) {
  for (Listed& l : c.folders)
    if (l.id == id) return &l;
  return nullptr;
}

void DownloadCore::drop_listed(Connection& c, const ContentId& id) {
  auto l = std::find_if(c.folders.begin(), c.folders.end(), [&](const Listed& x) { return x.id == id; });
  if (l == c.folders.end()) return;
  auto it = table_.find(id);
  if (it != table_.end()) (l->complete ? it->second->complete_sources : it->second->incomplete_sources)--;
  c.folders.erase(l);
}

void DownloadCore::remove_everywhere(const ContentId& id) {
  for (auto& [key, c] : connections_) drop_listed(*c, id);
}

// Leaves the table entry and tor_fd alone; callers that drop the folder see to both.
void DownloadCore::close_folder(Folder& f) {
  if (f.folder) {
    ctx_.close_folder(f.folder);
    f.folder = nullptr;
  }
  f.window.reset();
  f.ranges.clear();
  f.in_flight = 0;
}

void DownloadCore::leave_table(const ContentId& id) {
  // Done while the folder is still in the table, so that drop_listed can adjust its source counts.
  remove_everywhere(id);
  auto it = table_.find(id);
  if (it == table_.end()) return;
  close_folder(*it->second);
  if (it->second->tor_fd >= 0) ::close(it->second->tor_fd);
  table_.erase(it);
}

// ---- the loop's pass and tick ----------------------------------------------------------------

void DownloadCore::after_wait() {
  const uint64_t t = now();
  if (t - last_tick_ < ctx_.timing.passIntervalMs) return;
  // The real time passed, not the nominal interval, so a late pass gets a larger budget.
  const uint64_t elapsed = t - last_tick_;
  last_tick_ = t;
  bandwidth_pass(elapsed);
  if (++ticks_ % 4 == 0) maintain(t);
}

void DownloadCore::bandwidth_pass(uint64_t elapsed) {
  // A limit of 100000 bytes per second and 250 ms give a budget of 25000.
  const int64_t budget = limited() ? static_cast<int64_t>(elapsed * limit() / 1000) : 0x76543210;
  int64_t d = debt_;
  // A debt above the budget is halved at each pass: with a budget of 25000, 60000 becomes 30000
  // and nothing starts, then 15000 and replies flow again.
  if (budget < d) d /= 2;
  bool started = false;
  // The test comes before each start, so the last reply may overshoot; the excess is carried over
  // as debt.
  while (d < budget && !bandwidth_queue_.empty()) {
    const uint64_t key = bandwidth_queue_.front();
    bandwidth_queue_.pop_front();
    Connection* c = find(key);
    if (!c) continue;
    // The socket closed while the reply was queued. A posted completion of 0 bytes sends the
    // record through on_receive for clean-up, and pending keeps it in place until then.
    if (c->socket == -1) {
      c->operation = '0';
      c->pending = true;
      port_.post(0, reinterpret_cast<uintptr_t>(c), &c->ov);
      continue;
    }
    start_payload(*c);
    d += c->reply.length;
    started = true;
  }
  // From 0 with a budget of 25000, two replies of 20000 leave a debt of 15000; a single one leaves
  // -5000, credit which on_receive can spend at once.
  debt_ = limited() && started ? d - budget : (limited() ? d : 0);
}

void DownloadCore::maintain(uint64_t t) {
  const uint32_t max_connecting = std::max<uint32_t>(1, ctx_.settings.max_connecting->load(std::memory_order_relaxed));
  const uint32_t conn_limit = ctx_.settings.connection_limit->load(std::memory_order_relaxed);
  uint32_t connecting = 0, due = 0, active = 0;
  if (connections_.empty()) quiet_tick();
  std::vector<uint64_t> keys;
  // Works from a copy of the keys, as the calls below can delete records.
  for (auto& [k, c] : connections_) keys.push_back(k);
  for (uint64_t k : keys) {
    Connection* c = find(k);
    if (!c) continue;
    if (c->socket == -1 && c->operation == 'c') {
      // A connect that takes too long is not cancelled, only left out of the count, which makes
      // room for new ones.
      if (t - c->activity > uint64_t{max_connecting} * ctx_.timing.connectingUnitMs) {
        service_log("err: connecting timeout(%llus - %llu).\r\n",
                    static_cast<unsigned long long>((t - c->activity) / 1024), static_cast<unsigned long long>(k));
      } else {
        ++connecting;
      }
    } else if (c->socket == -1) {
      // With no folder left, unconnected records are deleted and, below, open connections are
      // closed.
      if (table_.empty()) delete_record(*c);
      else if (c->next_attempt <= t) ++due;
    } else if (table_.empty()) {
      close_and_retry(*c, t);
    } else if (c->pending || c->operation == 'q') {
      // A reply held for bandwidth has no receive outstanding, but its payload is still on the
      // wire: a request now would read the next header from it.
      if (c->operation == 'q' || t - c->activity <= ctx_.timing.operationActiveMs) {
        ++active;
      } else {
        log(4, "err: s(%s) timeout(%c).", peer(*c).c_str(), c->operation);
        // A record in 'w' is left alone however long it takes, and still counts as active.
        if (c->operation == 'w') ++active;
        else close_and_retry(*c, t);
      }
    } else {
      ++active;
      // An idle connection is given work when its time has come, when it was waiting for the
      // writer, or in the first pass of a burst. The try counts as a failure until reply_complete
      // resets it.
      if (c->next_attempt <= t || c->wait_writer || burst_ >= conn_limit) {
        c->wait_writer = false;
        ++c->retries;
        schedule_all(*c);
      }
    }
  }
  active_ = active;
  counters_.active.store(active, std::memory_order_relaxed);
  if (active > counters_.max_active.load(std::memory_order_relaxed)) counters_.max_active.store(active);
  if (table_.empty()) return;
  // Asks for more sources when the records ready to connect are fewer than the active connections
  // plus one batch.
  if (due < active + max_connecting && ctx_.settings.more_peers)
    ctx_.settings.more_peers->fetch_add(1, std::memory_order_relaxed);
  // During a burst the connects under way are ignored, so each round may start a new batch. A
  // burst of 100 with batches of 20 lasts four rounds.
  if (burst_ > max_connecting) {
    burst_ -= max_connecting;
    connecting = 0;
  } else {
    burst_ = 0;
    // Otherwise slow connects fill at most about half the batch: 6 under way with a maximum of 8
    // count as 4.
    if (connecting > max_connecting / 2) connecting = (max_connecting + 1) / 2;
  }
  const uint64_t rate16 = uint64_t{global_.rate(static_cast<uint32_t>(t))} * 16;
  // No new connections once the rate passes 15/16 of the limit, for example 150000 of 160000.
  if (limited() ? rate16 > uint64_t{limit()} * 15 : rate16 > 0x123456789ull) return;
  connecting_ = connecting;
  keys.clear();
  for (auto& [k, c] : connections_) keys.push_back(k);
  for (uint64_t k : keys) {
    Connection* c = find(k);
    if (!c || c->socket != -1 || c->operation == 'c' || c->pending || c->next_attempt > t) continue;
    if (connecting_ > max_connecting || active_ > conn_limit) continue;
    connect(*c, t);
  }
}

// With no connection at all the memory figures are read afresh (GetConnectionInformation's own
// count starts over) and logged with the UDP connects made on the first, second and third try.
void DownloadCore::quiet_tick() {
  const MemoryFigures m = ctx_.memory ? ctx_.memory->refresh() : MemoryFigures{};
  log(0, "ws : %s\r\n", MemoryCounters::grouped(m.workingSet).c_str());
  log(0, "pws: %s\r\n", MemoryCounters::grouped(m.peakWorkingSet).c_str());
  log(0, "pf : %s\r\n", MemoryCounters::grouped(m.pagefile).c_str());
  log(0, "ppf: %s\r\n", MemoryCounters::grouped(m.peakPagefile).c_str());
  log(0, "udp: %llu / %llu / %llu\r\n================================\r\n\r\n",
      static_cast<unsigned long long>(counters_.udp_connects[0].load(std::memory_order_relaxed)),
      static_cast<unsigned long long>(counters_.udp_connects[1].load(std::memory_order_relaxed)),
      static_cast<unsigned long long>(counters_.udp_connects[2].load(std::memory_order_relaxed)));
}

void DownloadCore::connect(Connection& c, uint64_t t) {
  c.activity = t;
  c.operation = 'c';
  // The largest time keeps the record from falling due until something sets a new one, as
  // close_and_retry does after a failed connect.
  c.next_attempt = ~uint64_t{0};
  c.ov = {};
  c.pending = true;
  const uint32_t rc = ctx_.net->connect(c.key & swarmelconn::kNodeMask, &port_, reinterpret_cast<uintptr_t>(&c), &c.ov);
  // An immediate 0 is treated like a pending connect: the result is still taken from the port, so
  // pending stays set.
  if (rc == 0 || rc == platform::kErrorIoPending) {
    ++connecting_;
    return;
  }
  c.pending = false;
  delete_record(c);
}

void DownloadCore::shutdown(uint32_t drain_wait_ms, const std::function<void(const platform::Completion&)>& other) {
  // Sockets are closed first so that outstanding receives end and their completions can be drained
  // below.
  for (auto& [k, c] : connections_)
    if (c->socket != -1) {
      ctx_.net->close(c->socket);
      c->socket = -1;
    }
  bool pending = !closing_.empty();
  for (auto& [k, c] : connections_) pending = pending || c->pending;
  if (pending && drain_wait_ms) {
    for (;;) {
      auto got = port_.get(drain_wait_ms);
      // The drain ends when nothing arrives for drain_wait_ms or a completion with key 0 comes,
      // not when the last pending operation is seen.
      if (!got || got->key == 0) break;
      if (got->key == reinterpret_cast<uintptr_t>(got->overlapped)) continue;  // a write result
      auto* c = reinterpret_cast<Connection*>(got->key);
      bool known = false;
      // Compares addresses only, without reading through c, because the key may belong to another
      // user of the port; such completions go to other.
      for (auto& [k, r] : connections_) known = known || r.get() == c;
      for (auto& r : closing_) known = known || r.get() == c;
      if (!known) {
        if (other) other(*got);
        continue;
      }
      // A connect that finished during the drain has its socket only in ov, so the loop that
      // closed the sockets missed it.
      if (c->operation == 'c' && c->ov.socket != -1) ctx_.net->close(c->ov.socket);
    }
  }
  // Buffers are released only after the drain, because outstanding receives write into them.
  for (auto& [k, c] : connections_) release_payload(*c);
  for (auto& [id, f] : table_) {
    close_folder(*f);
    if (f->tor_fd >= 0) ::close(f->tor_fd);
    f->tor_fd = -1;
  }
  table_.clear();
  connections_.clear();
  closing_.clear();
  bandwidth_queue_.clear();
}

}  // namespace swarmelsrv
