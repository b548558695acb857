/*
 * Serves torrent sizes, checksum lists, torrent chunks, sector bitmaps and sector runs to peers.
 * An accepted connection becomes a Client, which completions find by serial; its request is
 * checked, serve answers it, and the next receive follows once the reply is out. One operation at
 * a time runs per client, so a single buffer holds the request and then the reply header. Replies
 * under the rate limit wait in queue_ until pass has budget for them, and pass also closes idle or
 * slow clients. Clients share open folders through cache_.
 */
#include "swarmelsrv/threads/server_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "enginecommon/log_writer.h"
#include "enginecommon/md5.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelconn/vnet.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelsrv/transfer/payload_rules.h"
#include "swarmelsrv/transfer/peer_text.h"
#include "swarmelsrv/transfer/torrent_serving.h"

namespace swarmelsrv {

namespace {

constexpr uint8_t kOpRequest = 'h';
constexpr uint8_t kOpSending = 's';
constexpr uint8_t kOpClosed = 255;
constexpr uint8_t kKindLan = 3;
// Completion keys of clients start above every fixed key of the port (0, 1752).
constexpr uint64_t kFirstSerial = 0x10000;
// Added to a node number until the key is free, so several connections of one node can stand in
// clients_ side by side.
constexpr uint64_t kKeyStep = uint64_t{1} << 48;
using u128 = unsigned __int128;

bool lanAddress(uint32_t networkOrder, const std::vector<uint32_t>* gateways) {
  const uint32_t a = ntohl(networkOrder);
  const bool local = (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || a == 0x7F000001;
  if (!local) return false;
  // The gateways are compared in network order, unlike the ranges above; a listed gateway does not
  // count as local.
  return !gateways || std::find(gateways->begin(), gateways->end(), networkOrder) == gateways->end();
}

std::string hexId(const uint8_t* id) { return md5_hex(id); }

}  // namespace

// One connection's state. The network works on ov and io while an operation is pending, so a
// record must stay where it is and may be deleted only when pending is false.
struct ServerThread::Client {
  swarmelconn::VOverlapped ov;
  uint64_t key = 0;
  uint64_t node = 0;
  uint64_t serial = 0;
  int64_t socket = -1;
  std::vector<uint8_t> heap;  // the payload of a type 1, 2 or 123 reply
  folder_range range{};       // the payload of a type 3 reply while range.buffer is set
  const uint8_t* payload = nullptr;
  uint32_t payload_length = 0;
  // Tick of the last completion, send or close; pass measures idleness from it.
  uint32_t activity = 0;
  bool pending = false;
  // True while the payload waits for pass; a key left in queue_ counts only while this is set.
  bool queued = false;
  uint8_t op = 0;
  uint8_t kind = 0;
  uint8_t io[kPeerRequestBytes] = {};  // the request as received; the reply header is built here
  // Must stay sorted, because the lookups use binary search.
  std::vector<ContentId> folders;      // sorted
  uint64_t accept_ms = 0;
  uint32_t address = 0;  // the peer's IPv4 address, network order; 0 when unknown
  bool asked = false;    // a request has arrived
  uint64_t bytes_sent = 0;
  uint32_t average_rate = 0;
  std::string text;
};

ServerThread::ServerThread(const LiveLogTarget& target, uint32_t wait_ms, uint32_t probe_wait_ms)
    : QueueThread(target, Shape{"server", kServerWakeKey, kReleaseRequestBytes, wait_ms, probe_wait_ms}),
      clock_(&steadyClock()),
      next_serial_(kFirstSerial) {}

ServerThread::~ServerThread() {
  // A thread that never ran its loop may still own nothing but what attach set.
  for (auto& e : cache_) fs_close_folder(e.folder);
}

void ServerThread::attach(const ServerContext& context) {
  context_ = context;
  clock_ = context.clock ? context.clock : &steadyClock();
  window_ = RateWindow(context.timing.rateSampleMs);
  // From here on the overrides serve peers; before it they fall back to the recording behaviour of
  // QueueThread.
  attached_ = true;
}

void ServerThread::log(int level, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  // Text beyond 1023 characters is cut, and the result always ends in a zero.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (log_hook_) log_hook_(level, text);
  liveLog().text(level, text);
}

void ServerThread::ring_log(int level, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (log_hook_) log_hook_(level, text);
  // The finished text goes through "%s", so a percent sign in it is not formatted a second time.
  log_printf(static_cast<uint32_t>(level), "%s", text);
}

// ---- accepting --------------------------------------------------------------------------------

bool ServerThread::over_limits() const {
  const uint32_t sending = counters_.sending.load(std::memory_order_relaxed);
  if (sending > setting(context_.settings.max_send_connections, 200)) return true;
  const uint64_t node = context_.settings.node_id ? context_.settings.node_id->load(std::memory_order_relaxed) : 0;
  // The second limit is the moving target that sent adjusts. It applies only when the node number
  // needs more than 32 bits and limit_mode is below 3.
  return node >= (uint64_t{1} << 32) && setting(context_.settings.limit_mode, 3) < 3 &&
         sending > counters_.target.load(std::memory_order_relaxed);
}

// A connection the callback admits reaches accept() only after its answer is sent, so a burst of
// hellos would all pass a count of open connections alone: the callback reserves a place, which
// accept() takes over. A reservation whose connection never arrives (its answer could not be
// sent) lapses after kReservationMs.
bool ServerThread::reserve_address(uint32_t address) {
  // Zero means the address is unknown; such peers are not counted, and the other three counting
  // functions skip them in the same way.
  if (address == 0) return true;
  const uint64_t now = steadyClock().nowMs();
  std::lock_guard g(addresses_lock_);
  AddressCount& a = per_address_[address];
  while (!a.pending.empty() && now - a.pending.front() > kReservationMs) a.pending.pop_front();
  // Open connections and reservations share one allowance: with a limit of 4, three open and one
  // reserved refuse the next.
  if (a.open + a.pending.size() >= context_.timing.connectionsPerAddress) {
    // Both are zero here only when the limit itself is 0; the entry that the lookup just created
    // is then taken out again.
    if (a.open == 0 && a.pending.empty()) per_address_.erase(address);
    return false;
  }
  a.pending.push_back(now);
  return true;
}

bool ServerThread::address_opened(uint32_t address) {
  if (address == 0) return true;
  std::lock_guard g(addresses_lock_);
  AddressCount& a = per_address_[address];
  // Reservations are not tied to a socket, so the oldest one of the address is used up, even if
  // the connection is refused just below.
  if (!a.pending.empty()) a.pending.pop_front();
  if (a.open >= context_.timing.connectionsPerAddress) {
    if (a.open == 0 && a.pending.empty()) per_address_.erase(address);
    return false;
  }
  ++a.open;
  return true;
}

void ServerThread::drop_reservation(uint32_t address) {
  if (address == 0) return;
  std::lock_guard g(addresses_lock_);
  auto it = per_address_.find(address);
  if (it == per_address_.end()) return;
  if (!it->second.pending.empty()) it->second.pending.pop_front();
  // An entry lives only while it counts something, which keeps the map from growing with every
  // address ever seen.
  if (it->second.open == 0 && it->second.pending.empty()) per_address_.erase(it);
}

void ServerThread::address_closed(uint32_t address) {
  if (address == 0) return;
  std::lock_guard g(addresses_lock_);
  auto it = per_address_.find(address);
  // Guards the decrement below, which would otherwise wrap an unsigned zero.
  if (it == per_address_.end() || it->second.open == 0) return;
  if (--it->second.open == 0 && it->second.pending.empty()) per_address_.erase(it);
}

void ServerThread::log_refusal(uint32_t address, bool per_address) {
  char dotted[INET_ADDRSTRLEN] = "?";
  in_addr a{};
  a.s_addr = address;
  if (address) ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
  uint64_t held = 0;
  // Turns clock_'s milliseconds into the throttle's time type, so that a clock given to attach
  // governs the throttling too.
  const auto now = platform::LogThrottle::Clock::time_point{} + std::chrono::milliseconds(clock_->nowMs());
  if (!refusals_.admit(dotted, now, &held)) return;
  if (per_address)
    log(3, "err: %u connections from %s, refused (%" PRIu64 " more refused since the last line).",
        context_.timing.connectionsPerAddress, dotted, held);
  else
    log(3, "err: too many sending connections, refused (%s; %" PRIu64 " more refused since the last line).", dotted,
        held);
}

int ServerThread::accept_callback(uint64_t, uint32_t kind, void* self) {
  auto* t = static_cast<ServerThread*>(self);
  if (kind == 3) return -1;
  const uint32_t address = swarmelconn::acceptingPeerAddress();
  // Asked before the reservation, so a refusal for this reason leaves none behind.
  if (t->over_limits()) {
    t->log_refusal(address, false);
    return -1;
  }
  if (!t->reserve_address(address)) {
    t->log_refusal(address, true);
    return -1;
  }
  return kind == 5 ? 1 : 0;
}

void ServerThread::accept(swarmelconn::AcceptedConnection* record) {
  // Copied out now because the record is given back just below.
  const int64_t socket = record->socket;
  const uint32_t code = record->kind;
  const uint64_t node = record->node;
  swarmelconn::freeAccepted(record);
  if (socket == -1) {
    log(3, "err: accepted invalid socket.");
    return;
  }
  sockaddr_in own{};
  socklen_t own_length = sizeof own;
  if (net_->getSockName(socket, reinterpret_cast<sockaddr*>(&own), &own_length) == 0) {
    const int16_t field = static_cast<int16_t>(own.sin_port);
    multiplier_ = field == 0 ? 1 : field;
  }
  sockaddr_in peer_address{};
  socklen_t peer_length = sizeof peer_address;
  const bool inet = ::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer_address),
                                  &peer_length) == 0 &&
                    peer_address.sin_family == AF_INET;
  // With 0 the connection takes no part in the counting per address.
  const uint32_t address = inet ? peer_address.sin_addr.s_addr : 0;
  // The callback let it through; the limits may have been reached since.
  const bool over = over_limits();
  const bool full = !over && !address_opened(address);  // takes over the callback's reservation
  if (over || full) {
    // When the address is full, address_opened has already used up the reservation; only the other
    // refusal skipped that call and must drop it here.
    if (over) drop_reservation(address);
    log_refusal(address, full);
    // Through the library: the descriptor is its own, and closing it behind its back would
    // leave it watching a number the system hands out again.
    net_->closeSocket(socket);
    return;
  }
  // A second connection of node N gets N + 2^48, a third N + 2 * 2^48, as long as the earlier ones
  // are still listed.
  uint64_t key = node;
  while (clients_.count(key)) key += kKeyStep;
  auto owned = std::make_unique<Client>();
  Client& c = *owned;
  c.key = key;
  c.node = node & swarmelconn::kNodeMask;
  // Serials are handed out in rising order and not reused, so a late completion of a deleted
  // client finds nothing instead of hitting a newer connection.
  c.serial = next_serial_++;
  c.socket = socket;
  c.accept_ms = clock_->nowMs();
  c.address = address;
  c.activity = now_;
  c.folders.reserve(24);
  swarmelconn::BuddyItemEx peer;
  peer.node = c.node;
  if (!net_->getPeerInfo(peer)) peer.block = swarmelconn::AddressBlock{};
  c.text = peerText(c.node, 0, peer.block, nullptr);
  clients_.emplace(key, std::move(owned));
  // The plain pointer stays good while the map changes, because the Client is held by a unique_ptr
  // and does not move; remove erases both entries together.
  by_serial_.emplace(c.serial, &c);
  counters_.records.store(clients_.size(), std::memory_order_relaxed);

  static const char* const kNames[] = {"", "TCP_D", "TCP_R", "TCP_T", "UDP_T", "UDP_D"};
  static const uint8_t kKinds[] = {0, 1, 2, 1, 4, 4};
  c.kind = code <= 5 ? kKinds[code] : 1;
  if ((code == 1 || code == 2) && inet && lanAddress(address, context_.settings.gateways)) c.kind = kKindLan;
  log(4, "accepted(%s) c(%s).", code <= 5 ? kNames[code] : "?", c.text.c_str());

  // Counted before the first step that can fail, because remove subtracts one for a client whose
  // socket is still open.
  const uint32_t sending = counters_.sending.fetch_add(1, std::memory_order_relaxed) + 1;
  if (net_->ioBind(socket, &port(), c.serial) != 0) {
    log(4, "err: c(%s) disconnected.", c.text.c_str());
    remove(c);
    return;
  }
  if (accept_hook_) accept_hook_(key);
  // On failure remove has already deleted c, so nothing after this may use it.
  if (!post_receive(c)) return;
  if (sending > counters_.highest_sending.load(std::memory_order_relaxed))
    counters_.highest_sending.store(sending, std::memory_order_relaxed);
}

// ---- the loop ---------------------------------------------------------------------------------

void ServerThread::loop_started() {
  if (!attached_) return;
  now_ = tick();
  window_.reset(0, now_);
  highs_time_ = adjust_time_ = last_pass_ = now_;
  highest_thread_rate_ = highest_per_connection_ = 0;
  needed_ = kInitialNeeded;
  debt_ = 0;
  cache_.reserve(384);
  // If no network is available net_ stays null, and completions then go to the base class.
  net_ = context_.net ? context_.net : vnet_instance();
  if (net_) net_->listen(kPeerVirtualPort, &port(), 0, &ServerThread::accept_callback, this);
  counters_.target.store(kInitialTarget, std::memory_order_relaxed);
}

// The tick is read once per wait and shared by the whole batch, so every entry of it is judged by
// the same time.
void ServerThread::entries_arrived() { now_ = tick(); }

void ServerThread::entries_handled() {
  if (!attached_) return;
  // The pass runs after the entries of a wait, so it can come later than the interval; it
  // therefore works with the time really elapsed.
  if (elapsedMs(now_, last_pass_) >= context_.timing.passIntervalMs) pass();
}

uint32_t ServerThread::handle_message(QueueMessage& message, bool synchronous) {
  if (!attached_) return QueueThread::handle_message(message, synchronous);
  record(message);
  // Only the synchronous removal of a folder needs work here. The answer to an asynchronous
  // message is ignored by the loop, so returning this value for it has no effect.
  if (!synchronous || message.tag() != kTagFolderRemoved) return kNotInTable;
  return release(message.content_id());
}

void ServerThread::handle_completion(const platform::Completion& completion) {
  if (!attached_ || !net_) return QueueThread::handle_completion(completion);
  // Key 0 brings a newly accepted connection; the keys of clients are their serials.
  if (completion.key == 0) {
    accept(static_cast<swarmelconn::AcceptedConnection*>(completion.overlapped));
    return;
  }
  auto it = by_serial_.find(completion.key);
  if (it == by_serial_.end()) return;  // a completion of a client already deleted
  Client& c = *it->second;
  c.activity = now_;
  // Cleared before anything else, because the paths below may delete the client, and that is
  // allowed only with nothing pending.
  c.pending = false;
  // A socket of -1 means that pass closed the connection and left the record for this completion
  // to clear away.
  if (c.socket == -1 || c.ov.code != 0 || completion.bytes < 8) {
    log(4, "err: c(%s) disconnected.", c.text.c_str());
    remove(c);
    return;
  }
  if (c.op == kOpRequest) {
    PeerRequest request;
    if (checkRequest(c.io, completion.bytes, request) != RequestCheck::kOk) {
      log(4, "err: bad request from c(%s).", c.text.c_str());
      remove(c);
      return;
    }
    c.asked = true;
    serve(c);
  } else if (c.op == kOpSending) {
    sent(c, completion.bytes);
  }
}

void ServerThread::completion_dropped(const platform::Completion& completion) {
  if (!attached_) return;
  if (completion.key == 0) {
    auto* record = static_cast<swarmelconn::AcceptedConnection*>(completion.overlapped);
    // This connection never became a Client, so its socket and record have no other owner and must
    // be given up here.
    if (record->socket != -1 && net_) net_->closeSocket(record->socket);
    swarmelconn::freeAccepted(record);
    return;
  }
  auto it = by_serial_.find(completion.key);
  // Only marked as finished; loop_ended deletes all records together.
  if (it != by_serial_.end()) it->second->pending = false;
}

void ServerThread::loop_ended() {
  if (!attached_) return;
  // The order matters: closing the sockets ends the pending operations, the drain collects their
  // completions, and only then are the records deleted, since those operations point into them.
  for (auto& [key, c] : clients_) close_socket(*c);
  platform::Completion buf[platform::CompletionPort::kMaxGetMany];
  while (const size_t n = port().getMany(buf, platform::CompletionPort::kMaxGetMany, context_.timing.portDrainWaitMs)) {
    for (size_t i = 0; i < n; ++i) {
      if (is_posted_block(buf[i])) free_block(buf[i]);
      else if (buf[i].overlapped) completion_dropped(buf[i]);
    }
  }
  for (size_t i = cache_.size(); i-- > 0;) fs_close_folder(cache_[i].folder);
  // Emptied so that the destructor does not close the same folders again.
  cache_.clear();
  for (auto& [key, c] : clients_) release_payload(*c);
  clients_.clear();
  by_serial_.clear();
  queue_.clear();
  counters_.records.store(0, std::memory_order_relaxed);
  counters_.sending.store(0, std::memory_order_relaxed);
}

// ---- requests ---------------------------------------------------------------------------------

ServerThread::FolderFacts ServerThread::look_up(const ContentId& id) const {
  FolderFacts facts;
  // Without a store every folder counts as not found, and requests get empty replies.
  if (!context_.store) return facts;
  context_.store->read_by_content_id(id.data(), [&](const FolderRecord& r) {
    facts.found = true;
    facts.status = r.status();
    facts.root = r.root();
    facts.download_path = r.download_path();
  });
  return facts;
}

void ServerThread::serve(Client& c) {
  // Decoded into a copy, because the reply header is written over the same bytes.
  const PeerRequest request = decodePeerRequest(c.io);
  switch (request.type) {
    case kTypeTorrentSize: {
      const FolderFacts f = look_up(request.contentId);
      PeerRequest reply = request;
      // Only the low four bits of the status are passed on, so 0x13 arrives as 3. An unknown
      // folder is answered with size 0.
      reply.argument = f.found ? torrentSize(f.root, f.status & 15) : 0;
      encodePeerRequest(reply, c.io);
      reply_empty(c);
      return;
    }
    case kTypeChecksumList: {
      const FolderFacts f = look_up(request.contentId);
      PeerRequest reply = request;
      reply.argument = 0;
      encodePeerRequest(reply, c.io);
      c.heap.clear();
      if (f.found) checksumListReply(f.root, f.status & 15, c.heap);
      // The payload is not copied: c.heap must stay unchanged until release_payload. The false
      // sends it at once, outside the rate limit.
      reply_payload(c, c.heap.data(), static_cast<uint32_t>(c.heap.size()), false);
      return;
    }
    case kTypeTorrentChunk: {
      const FolderFacts f = look_up(request.contentId);
      c.heap.clear();
      if (f.found) torrentChunkReply(f.root, request.argumentLow(), request.argumentHigh(), c.heap);
      reply_payload(c, c.heap.data(), static_cast<uint32_t>(c.heap.size()), false);
      return;
    }
    case kTypeSectorBitmap:
      serve_bitmap(c, request.contentId);
      return;
    case kTypeSectorRun:
      serve_range(c, request);
      return;
    default:
      return;  // checkRequest let no other type through
  }
}

void ServerThread::serve_bitmap(Client& c, const ContentId& id) {
  Open result;
  uint32_t error = 0;
  c.heap.clear();
  IFolder* folder = open_folder(c, id, &result, &error);
  folder_summary summary{};
  if (folder && folder->get_summary(&summary) == 0) {
    // Sized from the summary first and then cut to the length the folder reports. A failure or a
    // length beyond the buffer empties it, which ends in an empty reply.
    c.heap.resize(bitmapBytes(summary.sector_count));
    uint32_t length = 0;
    if (folder->get_present_bitmap(c.heap.data(), &length) == 0 && length <= c.heap.size()) c.heap.resize(length);
    else c.heap.clear();
  }
  reply_payload(c, c.heap.data(), static_cast<uint32_t>(c.heap.size()), true);
}

bool ServerThread::admitted(const Client& c) const {
  // Taken in 128 bits, as products of a connection count, a byte count and a factor could pass 64
  // bits.
  const u128 s = counters_.sending.load(std::memory_order_relaxed);
  const u128 r = window_.rate(now_);
  const uint64_t age = clock_->nowMs() - c.accept_ms;
  const u128 b = c.bytes_sent;
  const uint64_t node = context_.settings.node_id ? context_.settings.node_id->load(std::memory_order_relaxed) : 0;
  if (node >= (uint64_t{1} << 32))
    return s < 17 || age <= context_.timing.admitFastAgeMs || s * b * 3 >= r * age * 2;
  // With a maximum of 200, up to 100 sending connections pass without a look at the rates, and so
  // does any client still young enough.
  return setting(context_.settings.max_send_connections, 200) >= 2 * s || age <= context_.timing.admitSlowAgeMs ||
         s * b * 4 >= r * age * 3;
}

void ServerThread::serve_range(Client& c, const PeerRequest& request) {
  if (!admitted(c)) {
    // A client that is not admitted gets no reply at all; its connection is closed and c is gone.
    remove(c);
    return;
  }
  Open result;
  uint32_t error = 0;
  IFolder* folder = open_folder(c, request.contentId, &result, &error);
  const std::string hex = hexId(request.contentId.data());
  if (!folder) {
    if (result == Open::kMissing) log(4, "err: f(%s) not found or stoped.", hex.c_str());
    else log(0, "err(%u): cannot open f(%s).", error, hex.c_str());
    reply_empty(c);
    return;
  }
  folder_range& r = c.range;
  // Reset first so that nothing from an earlier reply remains, above all no old buffer pointer.
  r = folder_range{};
  std::memcpy(r.content_id, request.contentId.data(), 16);
  r.first_sector = request.argumentLow();
  r.last_sector = request.argumentHigh();
  r.flags = request.flags;
  const bool enciphered = (request.flags & kFlagEnciphered) != 0;
  uint32_t rc = folder->read_range(&r);
  if (rc == 0 && enciphered && !context_.cipher) {
    rc = platform::kErrorInvalidParameter;  // no key to honour the flag with
    // The read succeeded, so its buffer must be given back before the error path below forgets the
    // pointer.
    fs_release_folder_range(&r);
  }
  if (rc != 0) {
    log(0, "err(%u): cannot read f(%s).", rc, hex.c_str());
    // release_payload treats a set buffer as a range it has to release; null keeps this failed one
    // out of its hands.
    r.buffer = nullptr;
    auto at = std::lower_bound(c.folders.begin(), c.folders.end(), request.contentId);
    // Taken off the list together with the use dropped below, otherwise remove would drop the same
    // use a second time.
    if (at != c.folders.end() && *at == request.contentId) c.folders.erase(at);
    drop_use(request.contentId);
    reply_empty(c);
    return;
  }
  // Works in place on the buffer of this range, which belongs to the client until release_payload.
  if (enciphered) context_.cipher->apply(static_cast<uint8_t*>(r.buffer), static_cast<size_t>(r.byte_length));
  reply_payload(c, static_cast<const uint8_t*>(r.buffer), static_cast<uint32_t>(r.byte_length), true);
}

// ---- replies ----------------------------------------------------------------------------------

bool ServerThread::limit_applies(const Client& c) const {
  // A limit below kMinRateLimit means no limit. Local clients are free of it as long as lan_free
  // is not 0.
  return setting(context_.settings.send_rate_limit, 0) >= kMinRateLimit &&
         !(c.kind == kKindLan && setting(context_.settings.lan_free, 1) != 0);
}

void ServerThread::reply_empty(Client& c) {
  platform::storeU32(c.io + 4, 0);
  release_payload(c);
  // Sent without an overlapped, so the result is the byte count and a short one ends the
  // connection. The next receive is posted right here rather than in sent.
  if (net_->vsend(c.socket, reinterpret_cast<const char*>(c.io), kPeerRequestBytes, nullptr) !=
      static_cast<int>(kPeerRequestBytes)) {
    log(4, "err: c(%s) disconnected.", c.text.c_str());
    remove(c);
    return;
  }
  post_receive(c);
}

void ServerThread::reply_payload(Client& c, const uint8_t* data, uint32_t length, bool held_back) {
  if (length == 0) {
    reply_empty(c);
    return;
  }
  platform::storeU32(c.io + 4, length);
  c.payload = data;
  c.payload_length = length;
  // debt_ holds the bytes sent beyond the budget. At zero or above the reply waits for pass; below
  // zero there is credit left, and the reply goes out at once and uses it up.
  if (held_back && limit_applies(c) && debt_ >= 0) {
    c.queued = true;
    queue_.push_back(c.key);
    return;
  }
  if (!send_payload(c)) return;
  if (held_back && debt_ < 0) debt_ += length;
}

bool ServerThread::send_payload(Client& c) {
  // Header and payload leave in one send. Both are only pointed to, so io and the payload must
  // stay untouched until the completion reaches sent.
  const swarmelconn::VBuf buffers[2] = {{kPeerRequestBytes, reinterpret_cast<const char*>(c.io)},
                                        {c.payload_length, reinterpret_cast<const char*>(c.payload)}};
  c.ov = swarmelconn::VOverlapped{};
  c.op = kOpSending;
  c.pending = true;
  if (net_->vsend(c.socket, buffers, 2, &c.ov) != 0) {
    c.pending = false;
    log(4, "err: c(%s) disconnected.", c.text.c_str());
    remove(c);
    return false;
  }
  return true;
}

bool ServerThread::post_receive(Client& c) {
  // ov, op and io exist once per client, so no other operation may be pending when this is called.
  c.ov = swarmelconn::VOverlapped{};
  c.op = kOpRequest;
  c.pending = true;
  if (net_->vrecv(c.socket, reinterpret_cast<char*>(c.io), kPeerRequestBytes, &c.ov) != 0) {
    c.pending = false;
    log(4, "err: c(%s) disconnected.", c.text.c_str());
    remove(c);
    return false;
  }
  return true;
}

void ServerThread::sent(Client& c, uint32_t bytes) {
  release_payload(c);
  c.bytes_sent += bytes;
  const uint64_t age = clock_->nowMs() - c.accept_ms;
  // Bytes per 1024 ms, rounded up; the added 1 avoids a division by zero. For example 1000000
  // bytes at an age of 1999 ms give 1024001999 / 2000 = 512000.
  const u128 average = (u128{c.bytes_sent} * 1024 + age) / (u128{age} + 1);
  c.average_rate = average > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(average);
  // Local traffic that no limit applies to stays out of the window, so it cannot distort the rates
  // and the target.
  const bool exempt = c.kind == kKindLan && (setting(context_.settings.send_rate_limit, 0) < kMinRateLimit ||
                                             setting(context_.settings.lan_free, 1) != 0);
  if (!exempt) {
    window_.add(bytes, now_);
    counters_.bytes_sent.store(window_.total(), std::memory_order_relaxed);
    const uint32_t r = window_.rate(now_);
    counters_.send_rate.store(r, std::memory_order_relaxed);
    if (r > counters_.highest_rate.load(std::memory_order_relaxed)) {
      counters_.highest_rate.store(r, std::memory_order_relaxed);
      highs_time_ = now_;
    }
    if (r > highest_thread_rate_) {
      highest_thread_rate_ = r;
      highs_time_ = now_;
    }
    const uint32_t s = counters_.sending.load(std::memory_order_relaxed);
    if (s != 0) {
      const uint32_t per = static_cast<uint32_t>((uint64_t{r} + s - 1) / s);
      if (per > highest_per_connection_) {
        highest_per_connection_ = per;
        highs_time_ = now_;
        // Connections needed for the best total rate at the best rate per connection, rounded up,
        // plus 3. With 1000000 reached over 30 connections, per is 33334 and the result 30 + 3 =
        // 33.
        needed_ = static_cast<uint32_t>((uint64_t{highest_thread_rate_} + per - 1) / per) + 3;
        if (counters_.target.load(std::memory_order_relaxed) < needed_)
          counters_.target.store(needed_, std::memory_order_relaxed);
      }
    }
    const uint32_t hold = context_.timing.targetAdjustMs;
    // The target moves only when neither a new high nor an earlier change is recent, so each step
    // has time to show its effect.
    if (olderThan(now_, highs_time_, hold) && olderThan(now_, adjust_time_, hold)) {
      const uint32_t target = counters_.target.load(std::memory_order_relaxed);
      // With a high of 900000, a rate of 500000 is under two thirds and raises the target by 3,
      // while 800000 is over four fifths and lowers it by 3. Between the two it stays. These steps
      // alone do not lift it above 66 or take it below 14.
      if (uint64_t{3} * r < uint64_t{2} * highest_thread_rate_ && target < 64) {
        counters_.target.store(target + 3, std::memory_order_relaxed);
        adjust_time_ = now_;
      } else if (uint64_t{4} * highest_thread_rate_ < uint64_t{5} * r && target > 16) {
        counters_.target.store(target - 3, std::memory_order_relaxed);
        adjust_time_ = now_;
      }
    }
  }
  // Comes last because a failure deletes c.
  post_receive(c);
}

void ServerThread::release_payload(Client& c) {
  if (c.range.buffer) fs_release_folder_range(&c.range);
  c.heap.clear();
  c.heap.shrink_to_fit();
  c.payload = nullptr;
  c.payload_length = 0;
  c.queued = false;
}

// ---- deleting ---------------------------------------------------------------------------------

void ServerThread::close_socket(Client& c) {
  // May be called twice for a client; the second call does nothing, so the address is counted down
  // just once.
  if (c.socket == -1) return;
  net_->closeSocket(c.socket);
  address_closed(c.address);
  c.socket = -1;
  c.op = kOpClosed;
}

void ServerThread::remove(Client& c) {
  // A client whose socket pass has closed is not subtracted here, because that pass already left
  // it out of its new count.
  if (c.socket != -1) {
    close_socket(c);
    c.activity = 0;
    const uint32_t s = counters_.sending.load(std::memory_order_relaxed);
    if (s) counters_.sending.store(s - 1, std::memory_order_relaxed);
  }
  release_payload(c);
  for (size_t i = c.folders.size(); i-- > 0;) drop_use(c.folders[i]);
  // Goes first, since erasing from clients_ destroys the record that holds the serial.
  by_serial_.erase(c.serial);
  clients_.erase(c.key);  // c is gone from here on
  counters_.records.store(clients_.size(), std::memory_order_relaxed);
}

// ---- the open-folder cache ----------------------------------------------------------------------

IFolder* ServerThread::open_folder(Client& c, const ContentId& id, Open* result, uint32_t* error) {
  *result = Open::kOk;
  *error = 0;
  auto at = std::lower_bound(c.folders.begin(), c.folders.end(), id);
  const bool new_for_client = at == c.folders.end() || *at != id;
  if (new_for_client) c.folders.insert(at, id);
  IFolder* hit = nullptr;
  // One walk does two jobs: it looks for the folder and closes others idle for too long. It goes
  // backwards so that an erase does not shift entries still to be visited. The folder asked for is
  // refreshed, not closed, even if its idle time has run out.
  for (size_t i = cache_.size(); i-- > 0;) {
    CacheEntry& e = cache_[i];
    if (e.id == id) {
      e.last_use = now_;
      if (new_for_client) ++e.uses;
      hit = e.folder;
    } else if (elapsedMs(now_, e.last_use) >= context_.timing.folderCacheIdleMs) {
      fs_close_folder(e.folder);
      cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (hit) return hit;
  const FolderFacts f = look_up(id);
  // A folder whose low four status bits exceed 4 is treated just like one the store does not know.
  if (!f.found || (f.status & 15) > 4) {
    *result = Open::kMissing;
    return nullptr;
  }
  const std::string root = platform::utf16ToUtf8(f.root);
  const std::string state = platform::utf16ToUtf8(f.download_path);
  IFolder* folder = nullptr;
  *error = fs_open_folder(id.data(), root.c_str(), state.empty() ? nullptr : state.c_str(), 0, f.status < 4, &folder);
  if (*error != 0 || !folder) {
    *result = Open::kFailed;
    return nullptr;
  }
  cache_.push_back(CacheEntry{id, folder, now_, 1});
  return folder;
}

void ServerThread::drop_use(const ContentId& id) {
  for (size_t i = cache_.size(); i-- > 0;) {
    // Finding no entry is normal, as the idle walk in open_folder may have closed the folder
    // already.
    if (cache_[i].id != id) continue;
    if (--cache_[i].uses <= 0) {
      fs_close_folder(cache_[i].folder);
      cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

uint32_t ServerThread::release(const uint8_t* content_id) {
  ContentId id;
  std::memcpy(id.data(), content_id, id.size());
  for (auto& [key, c] : clients_) {
    auto at = std::lower_bound(c->folders.begin(), c->folders.end(), id);
    // Every client forgets the id, so a later remove cannot drop a use of the same folder if it is
    // opened anew.
    if (at != c->folders.end() && *at == id) c->folders.erase(at);
  }
  for (size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i].id != id) continue;
    // Closed however many uses remain; the result becomes the answer to the poster of the removal,
    // or kNotInTable if the folder was not open.
    const uint32_t rc = fs_close_folder(cache_[i].folder);
    cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
    return rc;
  }
  return kNotInTable;
}

// ---- the per-second pass ------------------------------------------------------------------------

void ServerThread::pass() {
  const uint32_t elapsed = elapsedMs(now_, last_pass_);
  last_pass_ = now_;
  const uint32_t limit = setting(context_.settings.send_rate_limit, 0);
  // The bytes this pass may send: 1500 ms at a limit of 200000 give 300000. The 64-bit product
  // cannot overflow here.
  int64_t budget = limit < kMinRateLimit ? int64_t{kUnlimitedBudget} : int64_t{elapsed} * limit / 1000;
  const uint32_t mode = setting(context_.settings.limit_mode, 3);
  if (mode >= 4 && mode <= 2046) budget *= multiplier_;
  // A debt above the budget would block the queue, so it is halved on each pass: with a budget of
  // 1000, a debt of 3000 falls to 1500 and then to 750, at which point sending resumes.
  if (budget < debt_) debt_ /= 2;
  bool sent_any = false;
  // The last reply may overshoot: with a budget of 51200 and replies of 32768, two are sent and
  // the debt reaches 65536. Taking off the budget afterwards leaves 14336 for the next pass.
  while (debt_ < budget && !queue_.empty()) {
    const uint64_t key = queue_.front();
    queue_.pop_front();
    auto it = clients_.find(key);
    // Keys of removed clients stay in the queue and are skipped here; the flag also rules out a
    // new connection that has been given the same key and has nothing waiting.
    if (it == clients_.end() || !it->second->queued) continue;
    Client& c = *it->second;
    c.queued = false;
    c.activity = now_;
    if (c.socket == -1) {
      remove(c);
      continue;
    }
    const uint32_t length = c.payload_length;
    if (send_payload(c)) {
      debt_ += length;
      sent_any = true;
    }
  }
  if (limit >= kMinRateLimit && sent_any) debt_ -= budget;

  const uint32_t r = window_.rate(now_);
  counters_.send_rate.store(r, std::memory_order_relaxed);
  const u128 records = clients_.size();
  const uint64_t now_ms = clock_->nowMs();
  uint32_t sending = 0;
  for (auto it = clients_.begin(); it != clients_.end();) {
    Client& c = *it->second;
    ++it;  // c may leave the tree below
    if (!c.pending) {
      // Also a client whose reply still waits in the send queue: it is not sending.
      remove(c);
      continue;
    }
    const uint64_t age = now_ms - c.accept_ms;
    if (!c.asked && c.socket != -1 && age >= context_.timing.firstRequestMs) {
      log(4, "err: c(%s) asked nothing, closed.", c.text.c_str());
      // Closed but not removed, because its receive is still pending; the completion finds the
      // socket at -1 and deletes the record.
      close_socket(c);
      c.activity = now_;
    } else if (olderThan(now_, c.activity, context_.timing.clientIdleMs)) {
      if (c.socket == -1) {
        ring_log(4, "err: closed socket timeout(%" PRIu64 "s).\r\n", uint64_t{elapsedMs(now_, c.activity)} / 1024);
      } else {
        close_socket(c);
        c.activity = now_;
      }
    } else if (age > context_.timing.slowClientAgeMs) {
      if (records * c.bytes_sent * 3 < u128{r} * age) {
        close_socket(c);
        c.activity = now_;
      } else {
        ++sending;
      }
    } else {
      ++sending;
    }
  }
  // Replaces the running count with one taken from the records. This is where the connections
  // closed above leave it, since close_socket does not subtract them.
  counters_.sending.store(sending, std::memory_order_relaxed);
  if (sending > counters_.highest_sending.load(std::memory_order_relaxed))
    counters_.highest_sending.store(sending, std::memory_order_relaxed);
  if (++passes_ % 16 == 0)
    log(0, "======== Total connections (%" PRIu64 ", %u, %.3fk/s) ========\r\n", uint64_t{clients_.size()}, needed_,
        highest_per_connection_ / 1024.0);
}

}  // namespace swarmelsrv
