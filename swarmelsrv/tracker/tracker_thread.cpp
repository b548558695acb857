/*
 * Keeps one tracker informed of this node and its folders, and feeds the peers it returns to the
 * download thread. run() wakes on a timer, an inbox signal or a datagram; a pass registers the
 * node if its address changed, then announces queued notifications, complete folders and fetching
 * folders over TCP. TCP messages other than the logon go through exchange(), which logs on first
 * when no connection is open. Two cursors record how far the sorted folder lists have been sent,
 * and a logon reply with state flag 0 resets them. Setting the shared server address to 0 makes
 * the tracker threads log on again.
 */
#include "swarmelsrv/tracker/tracker_thread.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ini.h"
#include "platform/little_endian.h"
#include "platform/whole_file.h"
#include "platform/win_error.h"
#include "swarmelconn/address_text.h"

namespace swarmelsrv {

namespace {

// Bounds both the bind tries in bindUdp() and the failing receives in one handleDatagram() call.
constexpr uint32_t kUdpAttempts = 4;
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order, read on this host

// 0 and all ones both stand for a value that is not known yet.
bool validAddress(uint32_t a) { return a != 0 && a != 0xFFFFFFFF; }
bool validWord(uint16_t w) { return w != 0 && w != 0xFFFF; }

// Sort order of complete_; fetching_ is searched by the same order on its id field, so both lists
// must stay sorted.
bool fetchingLess(const ContentId& a, const ContentId& b) { return contentIdLess(a, b); }

}  // namespace

TrackerThread::TrackerThread(const TrackerEntry* entry, TrackerContext& context, std::shared_ptr<TrackerInbox> inbox)
    : TrackerThreadSet::Thread(entry), entry_(entry), ctx_(context), inbox_(std::move(inbox)) {
  complete_.reserve(64);
  fetching_.reserve(48);
  // Stands until a registration reply or the override of the node settings replaces it.
  seen_.reserve(12);
  intervalMs_ = announceIntervalMsFor(300, ctx_.timing.announceIntervalUnitMs);
}

TrackerThread::~TrackerThread() {
  closeTcp();
  if (udp_ >= 0) ::close(udp_);
}

void TrackerThread::log(int level, const char* fmt, ...) {
  if (!ctx_.log) return;
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  ctx_.log(level, text);
}

// An id is in at most one of the two lists: each insert first removes it from the other. Inserting
// an id already present changes nothing, so a notification can be repeated after a failed
// exchange.
void TrackerThread::insertComplete(const ContentId& id) {
  eraseFetching(id);
  auto at = std::lower_bound(complete_.begin(), complete_.end(), id, fetchingLess);
  if (at == complete_.end() || *at != id) complete_.insert(at, id);
}

void TrackerThread::insertFetching(const ContentId& id) {
  eraseComplete(id);
  auto at = std::lower_bound(fetching_.begin(), fetching_.end(), id,
                             [](const Fetching& f, const ContentId& k) { return contentIdLess(f.id, k); });
  if (at != fetching_.end() && at->id == id) {
    // A folder reported as fetching again starts over with request count 0.
    at->count = 0;
    return;
  }
  fetching_.insert(at, Fetching{id, 0});
}

bool TrackerThread::eraseComplete(const ContentId& id) {
  auto at = std::lower_bound(complete_.begin(), complete_.end(), id, fetchingLess);
  if (at == complete_.end() || *at != id) return false;
  complete_.erase(at);
  return true;
}

bool TrackerThread::eraseFetching(const ContentId& id) {
  auto at = std::lower_bound(fetching_.begin(), fetching_.end(), id,
                             [](const Fetching& f, const ContentId& k) { return contentIdLess(f.id, k); });
  if (at == fetching_.end() || at->id != id) return false;
  fetching_.erase(at);
  return true;
}

// The stop flag is set before the signal, so the woken thread already sees running() as false.
void TrackerThread::wakeUp() {
  requestStop();
  inbox_->wake();
}

void TrackerThread::drainInbox() { inbox_->drain(queue_); }

// Runs inside socket waits. It moves new notifications to queue_ without handling them, as an
// exchange may be half done; a false result ends the wait with kTrackerStopped.
bool TrackerThread::alerted() {
  drainInbox();
  return running();
}

// Built anew for each call, because it copies the current tcp_. The number of waits keeps its
// default of 30; only the length of one wait comes from the timing record.
TrackerStream TrackerThread::stream() const {
  TrackerStream s;
  s.fd = tcp_;
  s.inboxFd = inbox_->fd();
  s.waitMs = ctx_.timing.trackerReceiveWaitMs;
  s.alerted = [this] { return const_cast<TrackerThread*>(this)->alerted(); };
  return s;
}

bool TrackerThread::start() {
  if (!inbox_ || !inbox_->valid()) {
    log(0, "err(%u): tracker(%s) has no wake-up event.", platform::kErrorNotEnoughMemory, entry_->host.c_str());
    return false;
  }
  try {
    udpArea_.assign(kTrackerUdpArea, 0);
    // Reserves the largest reply once, so reading replies needs no further allocation.
    reply_.reserve(kTrackerHeaderBytes + kTrackerMaxReplyBody);
  } catch (const std::bad_alloc&) {
    log(0, "err(%u): tracker(%s) work area.", platform::kErrorNotEnoughMemory, entry_->host.c_str());
    return false;
  }
  snapshot_ = {};
  fetchCursor_ = completeCursor_ = 0;
  udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (udp_ < 0) {
    log(0, "err(%u): tracker(%s) udp socket.", platform::errnoToWinsock(errno), entry_->host.c_str());
    return false;
  }
  tcp_ = -1;
  log(2, "tracker(%s) started.", entry_->host.c_str());
  return true;
}

void TrackerThread::exit() {
  closeTcp();
  if (udp_ >= 0) ::close(udp_);
  udp_ = -1;
  // From here on post() returns false, which tells posters that this thread is gone.
  inbox_->close();
  udpArea_.clear();
  udpArea_.shrink_to_fit();
  log(2, "tracker(%s) exited.", entry_->host.c_str());
}

void TrackerThread::closeTcp() { closeTrackerSocket(tcp_); }

// Binds to port 0, so the kernel picks a free port, and publishes that port through the inbox.
// Without a bound socket run() returns at once.
bool TrackerThread::bindUdp() {
  sockaddr_in any{};
  any.sin_family = AF_INET;
  uint32_t error = 0;
  for (uint32_t attempt = 0; attempt < kUdpAttempts; ++attempt) {
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      ::getsockname(udp_, reinterpret_cast<sockaddr*>(&local), &len);
      inbox_->setUdpPort(ntohs(local.sin_port));
      udpReceiving_ = true;
      return true;
    }
    error = platform::errnoToWinsock(errno);
  }
  log(0, "error(%u): WASRecvFrom(%s:%u).", error, entry_->host.c_str(), entry_->udp_port);
  return false;
}

// A pass ends in one of three ways. A negative result drops the connection and leaves the work for
// the next wake; a positive one means that something was announced and restarts the announce
// delay; zero means that nothing was left to send, and only then are statistics and peaks handled.
void TrackerThread::run() {
  if (!bindUdp()) return;
  const SrvTiming& t = ctx_.timing;
  const uint64_t now0 = ctx_.clock->nowMs();
  random_.x = now0;
  uint64_t statisticsTime = now0;
  uint64_t statisticsDelay = t.statisticsDelayMs;
  uint64_t lastAnnounce = 0, announceDelay = 0;
  peakStart_ = 0;

  while (running()) {
    // After repeated receive errors udpReceiving_ is false, and the wait covers the inbox alone.
    const WaitEnd end = waitAlertable(udpReceiving_ ? udp_ : -1, POLLIN, inbox_->fd(), t.trackerWakeMs);
    if (end == WaitEnd::kAlerted) drainInbox();
    if (!running()) break;
    if (end == WaitEnd::kReady) {
      handleDatagram();
      continue;
    }
    // With no folder to report the node is not even registered.
    if (queue_.empty() && complete_.empty() && fetching_.empty()) continue;

    const uint64_t now = ctx_.clock->nowMs();
    int result = registerNode();
    if (!running()) break;
    if (result < 0) {
      closeTcp();
      continue;
    }
    // Resetting fetchCursor_ makes announce() ask for all fetching folders again. This happens
    // when the delay has run out, or sooner, after forcedPassMs, when the download thread wants
    // more peers. forced_ keeps the second condition from restarting a pass that is still under
    // way.
    if (lastAnnounce + announceDelay < now ||
        (lastAnnounce + t.forcedPassMs < now && ctx_.values.morePeers->load() != 0 && !forced_)) {
      forced_ = true;
      fetchCursor_ = 0;
    }
    result = announce();
    if (!running()) break;
    // The connection lasts for one pass; the next message logs on again.
    closeTcp();
    if (result < 0) continue;
    if (result > 0) {
      announceDelay = announceDelayMs(intervalMs_, random_.next());
      lastAnnounce = now;
      continue;
    }
    if (forced_) {
      // Cleared only after a pass with nothing left to send, so announce() works with the larger
      // peer budget until the forced round is through.
      ctx_.values.morePeers->store(0);
      forced_ = false;
    }
    if (statisticsTime + statisticsDelay < now) {
      sendStatistics();
      // The random step moves each report, so the interval varies from one report to the next.
      statisticsDelay = t.statisticsDelayMs + uint64_t{t.statisticsJitterStepMs} * random_.next();
      statisticsTime = now;
    }
    updatePeaks(now);
  }

  closeTcp();
  std::vector<uint8_t> goodbye;
  formTrackerRequest(ctx_.settings.nodeId, kTrackerGoodbye, kTrackerNoArgument, nullptr, 0, goodbye);
  if (sendDatagram(goodbye)) {
    log(4, "udp send %u bytes to tracker(%s:%u).", 16u, entry_->host.c_str(), entry_->udp_port);
    // Gives the tracker time to answer before the socket goes. The inbox is left out, so a late
    // signal cannot cut this short.
    waitAlertable(udp_, POLLIN, -1, t.goodbyeWaitMs);
  }
}

void TrackerThread::handleDatagram() {
  for (uint32_t attempt = 0;; ++attempt) {
    const ssize_t n = ::recvfrom(udp_, udpArea_.data(), udpArea_.size(), 0, nullptr, nullptr);
    if (n >= 0) {
      if (isRestartNotice(udpArea_.data(), static_cast<size_t>(n))) {
        // The address is shared, so each tracker thread finds 0 at its next registerNode() and
        // logs on again.
        ctx_.serverAddress.store(0);
        log(0, "err(%u): tracker(%s:%u) may have been restarted.", 127u, entry_->host.c_str(), entry_->tcp_port);
      }
      // Wipes the header so that an old notice does not linger in the receive area.
      std::memset(udpArea_.data(), 0, kTrackerHeaderBytes);
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    if (attempt + 1 >= kUdpAttempts) {
      log(4, "error(%u): WASRecvFrom(%s:%u).", platform::errnoToWinsock(errno), entry_->host.c_str(),
          entry_->udp_port);
      // Stops the polling, since a socket that keeps failing would end each wait at once. The
      // socket stays open, and statistics and the goodbye are still sent through it.
      udpReceiving_ = false;
      return;
    }
  }
}

// Opens a new connection, resolving the host each time, and sends the known peer-groups version as
// the argument. True means that the tracker accepted the logon, not that tcp_ is open: a hang-up
// counts as an accepted empty reply, and callers must check tcp_ afterwards.
bool TrackerThread::logon() {
  closeTcp();
  const char* host = entry_->host.c_str();
  sockaddr_in address{};
  const uint32_t resolved = resolveTracker(entry_->host, entry_->tcp_port, address);
  if (resolved != 0) {
    log(0, "err(%u): getaddrinfo(%s:%u).", resolved, host, entry_->tcp_port);
    return false;
  }
  // Kept for sendDatagram(), which then needs no lookup of its own.
  tracker_ = address;
  resolved_ = true;
  int rc = connectTracker(stream(), address, tcp_);
  if (rc == 0) {
    formTrackerRequest(ctx_.settings.nodeId, kTrackerLogon, ctx_.peerGroupsVersion.load(), nullptr, 0, message_);
    rc = sendTrackerMessage(stream(), message_.data(), message_.size());
    if (rc != 0) closeTcp();
  }
  if (rc != 0) {
    if (rc != kTrackerStopped) log(0, "err(%u): connect to tracker(%s:%u).", static_cast<uint32_t>(rc), host, entry_->tcp_port);
    return false;
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&local), &len);
  bool closed = false;
  rc = readTrackerReply(stream(), reply_, &closed);
  if (closed) noteClosedReply(kTrackerLogon);
  if (rc == kTrackerRefusal) {
    ctx_.serverAddress.store(0);
    log(0, "err(%u): cannot logon tracker(%s:%u).", 127u, host, entry_->tcp_port);
  }
  if (rc == 0 && decodeTrackerReply(reply_.data()).type == kTrackerLogon) {
    processLogonReply(local.sin_addr.s_addr);
    log(4, "successfully connected to tracker(%s:%u).", host, entry_->tcp_port);
    // State flag 0 means that everything has to be sent again: zero cursors replay both folder
    // lists, and the empty snapshot makes the address look changed, so the node registers again.
    if (decodeTrackerReply(reply_.data()).stateFlag == 0) {
      fetchCursor_ = completeCursor_ = 0;
      snapshot_.block = {};
    }
    if (closed) closeTcp();
    return true;
  }
  closeTcp();
  if (rc != kTrackerStopped) log(0, "err(%u): failed to connect tracker(%s:%u).", static_cast<uint32_t>(rc), host, entry_->tcp_port);
  return false;
}

void TrackerThread::processLogonReply(uint32_t localAddress) {
  const TrackerReplyHeader h = decodeTrackerReply(reply_.data());
  // The atomic exchange picks one thread when several log on at once: the one that gets 0 back
  // sets the server and logs in below, and those that find an address return early.
  const uint32_t previous = ctx_.serverAddress.exchange(h.serverAddress);
  bool rewritten = false;
  if (h.bodyLength > 16) {
    const auto groups = parseLogonBody(reply_.data() + kTrackerHeaderBytes, h.bodyLength);
    if (!groups) {
      log(0, "err(%u): peer groups from tracker(%s:%u) do not fit their %u bytes.", platform::kErrorInvalidData,
          entry_->host.c_str(), entry_->tcp_port, h.bodyLength);
    } else {
      const uint32_t rc = platform::replaceFileAtomically(ctx_.settings.ipxIniPath, peerGroupsIniText(*groups));
      if (rc != 0) {
        log(0, "err(%u): cannot write %s.", rc, ctx_.settings.ipxIniPath.c_str());
      } else {
        // Stored only once the file is in place; after a failed write the next logon still sends
        // the old version.
        ctx_.peerGroupsVersion.store(groups->version);
        log(4, "peer groups(%zu) version(%u) from tracker(%s:%u).", groups->groups.size(), groups->version,
            entry_->host.c_str(), entry_->tcp_port);
      }
      rewritten = true;
    }
  }
  if (previous != 0) {
    if (rewritten) ctx_.host->setServer(0, 0, 0, 1);
    return;
  }
  ctx_.host->setServer(h.serverAddress, localAddress, 0, 0);
  swarmelconn::BuddyItem item;
  item.kind = 7;
  item.node = ctx_.settings.nodeId & kTrackerNodeIdMask;
  item.field20 = 5;
  item.account = ctx_.settings.account;
  item.address = kLoopback;
  ctx_.host->login(item, nullptr);
}

// Polls the link state until `done` accepts it; false means that the thread was stopped first. The
// inbox is drained on a signal because its eventfd would otherwise stay readable and turn the poll
// into a busy loop.
bool TrackerThread::waitLinkState(bool (*done)(uint32_t)) {
  while (running()) {
    if (done(ctx_.host->linkState())) return true;
    if (waitAlertable(-1, 0, inbox_->fd(), ctx_.timing.linkStatePollMs) == WaitEnd::kAlerted) drainInbox();
  }
  return false;
}

void TrackerThread::loginWithCredential() {
  ctx_.host->setServer(ctx_.serverAddress.load(), 0, 0, 0);
  swarmelconn::BuddyItem item;
  item.kind = 1;
  item.node = ctx_.settings.nodeId & kTrackerNodeIdMask;
  item.address = kLoopback;
  ctx_.host->login(item, ctx_.settings.credential.c_str());
  // Waits only until the login is no longer pending; it may have succeeded or failed.
  waitLinkState([](uint32_t s) { return s != swarmelconn::kStateLoggingIn; });
}

void TrackerThread::logoffAndWait() {
  ctx_.host->logoff();
  waitLinkState([](uint32_t s) { return s == swarmelconn::kStateOff; });
}

// Sends one request and leaves the answer in reply_, which the next exchange or logon overwrites.
// It returns 0, kTrackerStopped, 127 for a refusal or another positive error. An empty reply from
// a tracker that hung up is 0 as well.
int TrackerThread::exchange(uint16_t type, uint32_t argument, const uint8_t* body, size_t bodyBytes) {
  if (tcp_ < 0 && !logon()) return running() ? static_cast<int>(platform::kWsaeNotConn) : kTrackerStopped;
  // A logon the tracker answered by hanging up is accepted but leaves no connection to send on.
  if (tcp_ < 0) return static_cast<int>(platform::kWsaeNotConn);
  formTrackerRequest(ctx_.settings.nodeId, type, argument, body, bodyBytes, message_);
  int rc = sendTrackerMessage(stream(), message_.data(), message_.size());
  bool closed = false;
  if (rc == 0) rc = readTrackerReply(stream(), reply_, &closed);
  if (closed) noteClosedReply(type);
  if (rc == kTrackerRefusal) {
    ctx_.serverAddress.store(0);
    log(0, "err(%u): cannot logon tracker(%s:%u).", 127u, entry_->host.c_str(), entry_->tcp_port);
  }
  // After an error the stream may hold part of a message, so it is not reused; the next exchange
  // starts with a fresh logon.
  if (rc != 0 || closed) closeTcp();
  return rc;
}

void TrackerThread::noteClosedReply(uint16_t type) {
  log(4, "tracker(%s:%u) closed the connection instead of answering type %u: an empty reply.",
      entry_->host.c_str(), entry_->tcp_port, type);
}

// Waits for a usable own address, compares it with the one last registered and registers it if it
// changed. Returns 0 when nothing changed, the reply's size (16 plus body) after a registration
// and -1 on failure or stop; run() only looks at the sign.
int TrackerThread::registerNode() {
  if (ctx_.serverAddress.load() == 0 && !logon()) return -1;
  const TrackerNodeSettings& s = ctx_.settings;
  OwnAddress own;
  for (uint32_t i = 0;; ++i) {
    if (!running()) return -1;
    own = {};
    if (ctx_.host->ownAddress(own)) {
      const auto& b = own.block;
      // Strict checks hold until a thread has accepted an address, until 101 tries have failed or
      // when NAT is disabled. They want address1 as well, and the third address with its two words
      // if address1 and address2 differ. Afterwards address2 and word2 are enough.
      const bool strict = !(ctx_.addressAccepted.load() || i > 100 || s.disableNat);
      bool usable = validAddress(b.address2) && validWord(b.word2);
      if (usable && strict) {
        if (!validAddress(b.address1)) usable = false;
        else if (b.address1 != b.address2)
          usable = validAddress(b.address3) && validWord(b.word3) && validWord(b.word4);
      }
      if (usable) {
        // Only reachable under the relaxed check, since the strict one rejects a word3 of 0 here.
        // The new range is written first, then the link is logged off and on again; -1 makes the
        // next pass start over with a new record.
        if (b.address1 != b.address2 && b.word3 == 0 && b.word4 < 1000) {
          const uint32_t rc = platform::writeProfileString("net", "udp_range", "0/1", s.vnetIniPath);
          if (rc != 0) log(0, "err(%u): cannot write %s.", rc, s.vnetIniPath.c_str());
          logoffAndWait();
          loginWithCredential();
          return -1;
        }
        break;
      }
    }
    // Logs tries 0, 7, 14 and so on. An inbox signal ends the wait below early, so `i` counts
    // tries and not time.
    if (i % 7 == 0) log(4, "wait for swarmelconn: [%s]", swarmelconn::addressBlockText(own.block).c_str());
    if (waitAlertable(-1, 0, inbox_->fd(), ctx_.timing.registrationRetryMs) == WaitEnd::kAlerted) drainInbox();
  }

  ctx_.addressAccepted.store(true);
  snapshot_.udpReceiveShare = own.udpReceiveShare;
  snapshot_.udpSendShare = own.udpSendShare;
  auto& rec = own.block;
  if (validAddress(rec.address1) && validAddress(rec.address2)) {
    auto at = std::lower_bound(seen_.begin(), seen_.end(), rec.address1);
    const bool seen = at != seen_.end() && *at == rec.address1;
    if (!seen) seen_.insert(at, rec.address1);
    const auto& snap = snapshot_.block;
    // An address1 seen before does not count as a change: the registered one is put back. If A is
    // registered, then B, and A comes back, the record keeps B, so a node switching between known
    // addresses is not registered each time. When both records have address1 equal to address2,
    // address2 is restored too, which keeps them equal.
    if (seen && validAddress(snap.address1) && validAddress(snap.address2)) {
      if (snap.address1 == snap.address2 && rec.address1 == rec.address2) rec.address2 = snap.address2;
      rec.address1 = snap.address1;
    }
  }
  if (sameRegisteredAddress(rec, snapshot_.block)) return 0;

  log(4, "%llu@%s", static_cast<unsigned long long>(s.nodeId), swarmelconn::addressBlockText(rec).c_str());
  snapshot_.block = rec;
  if (tcp_ < 0 && !logon()) return -1;

  RegistrationInput in;
  in.block = rec;
  in.disableNat = s.disableNat;
  in.serverAddress = ctx_.serverAddress.load();
  in.account = s.account;
  in.lid = s.lid;
  in.name = s.registrationName;
  uint8_t body[40];
  const size_t bodyBytes = formRegistrationBody(in, body);
  // Chosen after the logon above, which may have reset the cursors. Two zero cursors mean that no
  // folder list has been sent yet, so the first-time type is used.
  const uint16_t type = fetchCursor_ == 0 && completeCursor_ == 0 ? kTrackerRegisterFirst : kTrackerRegisterAgain;
  const int rc = exchange(type, kTrackerNoArgument, body, bodyBytes);
  if (rc != 0) {
    // Makes the next pass see a changed address and try again; it also keeps the restore step
    // above from using this failed record.
    snapshot_.block.address1 = snapshot_.block.address2 = 0;
    if (rc != kTrackerStopped)
      log(0, "err(%u): tracker(%s:%u) disconnected.", static_cast<uint32_t>(rc), entry_->host.c_str(), entry_->tcp_port);
    return -1;
  }
  const TrackerReplyHeader h = decodeTrackerReply(reply_.data());
  if (h.type == kTrackerRegisterFirst) {
    applyParameters();
  } else {
    log(4, "received bytes(%u) from tracker(%s:%u).", h.bodyLength + 16, entry_->host.c_str(), entry_->tcp_port);
  }
  // Comes after applyParameters() so that the node's own interval wins over the tracker's.
  if (s.intervalOverrideMs != 0) {
    intervalMs_ = s.intervalOverrideMs;
    log(4, "all tracker interval(%u).", s.intervalOverrideMs / std::max<uint32_t>(ctx_.timing.announceIntervalUnitMs, 1));
  }
  return static_cast<int>(h.bodyLength + 16);
}

void TrackerThread::applyParameters() {
  const TrackerReplyHeader h = decodeTrackerReply(reply_.data());
  const RegistrationParameters p = readRegistrationParameters(reply_.data() + kTrackerHeaderBytes, h.bodyLength);
  const TrackerEngineValues& v = ctx_.values;
  const char* host = entry_->host.c_str();
  // The limits are taken only from a body of the exact size, for node ids of at least 2^32 and
  // while the local mode is not 2.
  if (ctx_.settings.nodeId >= (uint64_t{1} << 32) && v.limitMode->load() != 2 && h.bodyLength == kTrackerParametersBody) {
    // Out-of-range values are pulled in: a send limit of 10 becomes 64, one of 1000 becomes 256.
    v.maxSendConnectionLimit->store(std::clamp<uint32_t>(p.sendLimit, 64, 256));
    v.maxReceiveConnectionLimit->store(std::clamp<uint32_t>(p.receiveLimit, 1, 256));
    const uint64_t m = p.mode;
    if (m == 0 || m == 1) {
      v.limitMode->store(static_cast<uint32_t>(m));
      v.maxSendRateLimit->store(0);
    } else if (m == 3) {
      v.limitMode->store(3);
    } else if (m != 2) {
      v.limitMode->store(static_cast<uint32_t>(m));
      // Values below 2047 are multiplied by 2^20, so 10 becomes 10,485,760; larger ones are stored
      // as they are. The largest shifted value, 2046 << 20, still fits in 32 bits.
      v.maxSendRateLimit->store(m < 2047 ? static_cast<uint32_t>(m << 20) : static_cast<uint32_t>(m));
      log(4, "tracker(%s:%u) send rate limit(%u).", host, entry_->tcp_port, v.maxSendRateLimit->load());
    }
  }
  log(4, "tracker(%s:%u) version(%u).", host, entry_->tcp_port, p.version);
  ctx_.host->setIntervalBit(p.interval & 1);
  v.maxConnecting->store(maxConnectingFor(p.interval));
  intervalMs_ = announceIntervalMsFor(p.interval, ctx_.timing.announceIntervalUnitMs);
  log(4, "tracker(%s:%u) interval(%u).", host, entry_->tcp_port, p.interval);
  log(4, "maxconnecting(%u) | announce interval(%llu ms).", v.maxConnecting->load(),
      static_cast<unsigned long long>(intervalMs_));
  log(4, "max_rcv_limit(%u) | max_snd_limit(%u) | mode(%u).", v.maxReceiveConnectionLimit->load(),
      v.maxSendConnectionLimit->load(), v.limitMode->load());
}

// Picks the request type for fetching folders; without peer_list they are only announced and no
// peers are requested.
uint16_t TrackerThread::fetchType() const {
  if (!entry_->peer_list) return kTrackerAnnounce;
  return ctx_.values.maxSendConnectionLimit->load() != 0 && entry_->seed ? kTrackerFetchSeeding : kTrackerFetchPlain;
}

// Updates the lists before it sends. If the exchange fails, the notification stays queued and runs
// again, which the list updates tolerate. An unknown value returns 0 so that it leaves the queue
// instead of blocking it.
int TrackerThread::announceNotification(const TrackerNotification& n) {
  const char* host = entry_->host.c_str();
  const std::string hex = contentIdHex(n.id);
  int rc = 0;
  switch (n.value) {
    case kNotifyRemoved:
      eraseComplete(n.id);
      eraseFetching(n.id);
      rc = exchange(kTrackerRemove, kTrackerNoArgument, n.id.data(), n.id.size());
      if (rc == 0) log(4, "successfully removed folder(%s) from tracker(%s:%u).", hex.c_str(), host, entry_->tcp_port);
      return rc;
    case kNotifyComplete:
      insertComplete(n.id);
      rc = exchange(kTrackerAnnounce, 1, n.id.data(), n.id.size());
      if (rc == 0) log(4, "successfully sent new complete folder(%s) to tracker(%s:%u).", hex.c_str(), host, entry_->tcp_port);
      return rc;
    case kNotifyFetching:
      insertFetching(n.id);
      rc = exchange(fetchType(), 0, n.id.data(), n.id.size());
      if (rc != 0) return rc;
      log(4, "successfully sent new incomplete folder(%s) to tracker(%s:%u).", hex.c_str(), host, entry_->tcp_port);
      if (entry_->peer_list) takePeerList(n.id);
      return 0;
    default:
      log(0, "err(%u): notification value(%llu) ignored.", platform::kErrorInvalidParameter,
          static_cast<unsigned long long>(n.value));
      return 0;
  }
}

// Sends the notifications first, then complete folders, then fetching folders within the peer
// budget. Returns -1 on failure, otherwise 16 for each item: one notification, two complete and
// three fetching folders give 96. Zero tells run() that the tracker is up to date.
int TrackerThread::announce() {
  const char* host = entry_->host.c_str();
  uint32_t handled = 0;
  while (!queue_.empty()) {
    // The waits inside may append to queue_ while this reference is in use; push_back on a deque
    // leaves references valid. The entry is popped only after success, and entries that arrive
    // meanwhile are handled in this same loop.
    const int rc = announceNotification(queue_.front());
    if (rc != 0) {
      if (rc != kTrackerStopped)
        log(0, "err(%u): tracker(%s:%u) disconnected.", static_cast<uint32_t>(rc), host, entry_->tcp_port);
      return -1;
    }
    queue_.pop_front();
    ++handled;
  }

  uint32_t completeSent = 0;
  std::vector<uint8_t> body;
  for (;;) {
    // Notifications may have shortened the list since the cursor was set, so it is capped at the
    // size.
    const size_t from = std::min<size_t>(completeCursor_, complete_.size());
    const size_t n = std::min<size_t>(kTrackerBatchIds, complete_.size() - from);
    if (n == 0) break;
    body.resize(n * 16);
    for (size_t i = 0; i < n; ++i) std::memcpy(body.data() + i * 16, complete_[from + i].data(), 16);
    const int rc = exchange(kTrackerAnnounce, 1, body.data(), body.size());
    if (rc != 0) {
      if (rc != kTrackerStopped)
        log(0, "err(%u): tracker(%s:%u) disconnected.", static_cast<uint32_t>(rc), host, entry_->tcp_port);
      return -1;
    }
    // Moves only after the tracker has answered, so a failed batch is sent again.
    completeCursor_ = static_cast<uint32_t>(from + n);
    completeSent += static_cast<uint32_t>(n);
  }
  if (completeSent) log(4, "successfully sent complete folders(%u) to tracker(%s:%u).", completeSent, host, entry_->tcp_port);

  uint32_t fill = 16;
  if (ctx_.values.morePeers->load() == 0) {
    fill = snapshot_.udpReceiveShare;
    // Shares outside 32 to 252 are replaced by 32; the 16 used when more peers are wanted allows
    // twice as many peers as 32.
    if (fill < 32 || fill > 252) fill = 32;
  }
  auto budgetLeft = [&] {
    // Asks on while known peers times fill stays below the receive limit times 256. With a limit
    // of 256 and a fill of 32 that is fewer than 2048 peers; with 16 it is fewer than 4096. It is
    // checked before each message, as the count may change in between.
    return uint64_t{fill} * ctx_.host->knownPeers() < uint64_t{ctx_.values.maxReceiveConnectionLimit->load()} * 256;
  };
  uint32_t fetchSent = 0;
  while (budgetLeft()) {
    const size_t from = std::min<size_t>(fetchCursor_, fetching_.size());
    const size_t left = fetching_.size() - from;
    if (left == 0) break;
    int rc = 0;
    size_t n = 1;
    if (entry_->peer_list) {
      Fetching& f = fetching_[from];
      const ContentId id = f.id;
      // The argument is the number of earlier requests, so the first is 0. A failed exchange
      // counts too.
      const uint32_t argument = static_cast<uint32_t>(f.count++);
      rc = exchange(fetchType(), argument, id.data(), id.size());
      if (rc == 0) takePeerList(id);
    } else {
      n = std::min<size_t>(kTrackerBatchIds, left);
      body.resize(n * 16);
      for (size_t i = 0; i < n; ++i) {
        std::memcpy(body.data() + i * 16, fetching_[from + i].id.data(), 16);
        ++fetching_[from + i].count;
      }
      rc = exchange(kTrackerAnnounce, 0, body.data(), body.size());
    }
    if (rc != 0) {
      if (rc != kTrackerStopped)
        log(0, "err(%u): tracker(%s:%u) disconnected.", static_cast<uint32_t>(rc), host, entry_->tcp_port);
      return -1;
    }
    fetchCursor_ = static_cast<uint32_t>(from + n);
    fetchSent += static_cast<uint32_t>(n);
  }
  if (fetchSent) log(4, "successfully sent incomplete folders(%u) to tracker(%s:%u).", fetchSent, host, entry_->tcp_port);
  return static_cast<int>(16 * (handled + completeSent + fetchSent));
}

// Must follow a successful exchange() directly, since it reads the peers from reply_. It posts one
// message for each connection of each peer: the fixed peers first, without address data, then the
// listed ones that pass the filters.
void TrackerThread::takePeerList(const ContentId& id) {
  const TrackerNodeSettings& s = ctx_.settings;
  const size_t bodyBytes = reply_.size() - kTrackerHeaderBytes;
  const uint8_t* body = reply_.data() + kTrackerHeaderBytes;
  uint32_t posted = 0;
  uint8_t message[64];
  auto post = [&](uint64_t node, uint32_t index, const PeerEntry* e) {
    std::memset(message, 0, sizeof message);
    message[0] = 's';
    message[1] = 'a';
    std::memcpy(message + 8, id.data(), 16);
    // The connection index fills the top 16 bits above the node id, so index 2 adds 2 << 48.
    platform::storeU64(message + 24, (node & kTrackerNodeIdMask) | uint64_t{index} << 48);
    if (e) {
      platform::storeU16(message + 32, e->value);
      platform::storeU16(message + 34, e->complete ? 0x8000 : 0);
      platform::storeU32(message + 36, e->block.account >> 8);
    }
    ctx_.host->postToDownload(message);
    ++posted;
  };
  for (uint64_t fixed : s.fixedPeers)
    for (uint32_t i = 0; i < s.connectionsPerNode; ++i) post(fixed, i, nullptr);
  const size_t count = peerEntryCount(bodyBytes);
  for (size_t k = 0; k < count; ++k) {
    PeerEntry e = peerEntryAt(body, k);
    if (e.node == (s.nodeId & kTrackerNodeIdMask)) continue;
    // Fixed peers were already posted above, and the tracker's address for them is not taken over.
    if (std::find(s.fixedPeers.begin(), s.fixedPeers.end(), e.node) != s.fixedPeers.end()) continue;
    const bool same = e.block.address1 == e.block.address2;
    // Equal addresses count as reachable by tcp, differing ones as udp only; a peer whose kind is
    // switched off is dropped.
    if ((!s.tcp && same) || (!s.udp && !same)) continue;
    // Bit 3 set clears bit 2, so 0x000C becomes 0x0008.
    if (e.block.word1 & 8) e.block.word1 &= static_cast<uint16_t>(~4u);
    // Comes before the posts, so the address is handed over before the download thread hears of
    // the peer.
    ctx_.host->setPeerInfo(e.node, e.block);
    for (uint32_t i = 0; i < s.connectionsPerNode; ++i) post(e.node, i, &e);
  }
  log(4, "recvd %u peers of torrent(%s) from tracker(%s).", posted, contentIdHex(id).c_str(), entry_->host.c_str());
}

// True means that the whole message was handed to the socket; whether it arrives is not known. The
// lookup runs only if no logon has stored an address yet.
bool TrackerThread::sendDatagram(const std::vector<uint8_t>& message) {
  if (!resolved_) {
    sockaddr_in address{};
    if (resolveTracker(entry_->host, entry_->tcp_port, address) != 0) return false;
    tracker_ = address;
    resolved_ = true;
  }
  sockaddr_in to = tracker_;
  // The stored address carries the TCP port, so the copy gets the UDP port and tracker_ stays as
  // it was.
  to.sin_port = htons(entry_->udp_port);
  const ssize_t n = ::sendto(udp_, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(message.size());
}

void TrackerThread::sendStatistics() {
  const TrackerEngineValues& v = ctx_.values;
  const TrackerPeaks& peaks = ctx_.peaks;
  StatisticsFields f;
  f.sendingConnections = v.currentSendingConnections->load();
  f.peakSendingConnections = peaks.sendingConnections.load();
  f.sendingRate = ctx_.host->sendingRate();
  f.peakSendingRate = peaks.sendingRate.load();
  f.receivingConnections = v.currentReceivingConnections->load();
  f.peakReceivingConnections = peaks.receivingConnections.load();
  f.receivingRate = ctx_.host->receivingRate();
  f.peakReceivingRate = peaks.receivingRate.load();
  f.udpReceiveShare = snapshot_.udpReceiveShare;
  f.udpSendShare = snapshot_.udpSendShare;
  f.totalBytesSent = v.totalBytesSent->load();
  uint8_t body[kTrackerStatisticsBody];
  formStatisticsBody(f, body);
  std::vector<uint8_t> message;
  formTrackerRequest(ctx_.settings.nodeId, kTrackerStatistics, kTrackerStatisticsBody, body, sizeof body, message);
  log(4, "udpRcv(%.1f%%), udpSnd(%.1f%%), RcvLimit(%.1f mb/s), SndLimit(%.1f mb/s).", f.udpReceiveShare * 100.0 / 256,
      f.udpSendShare * 100.0 / 256, v.maxReceiveRateLimit->load() / 1048576.0, v.maxSendRateLimit->load() / 1048576.0);
  if (sendDatagram(message))
    log(4, "udp send %u bytes to tracker(%s:%u).", 40u, entry_->host.c_str(), entry_->udp_port);
  else
    log(4, "error: failed to send udp msessage to tracker(%s:%u).", entry_->host.c_str(), entry_->udp_port);
}

// Raises the shared peaks to the current values. Once the window has run out it overwrites them
// instead, so a new window starts from the current load and not from zero. peakStart_ belongs to
// this thread, while the peaks are shared by all tracker threads.
void TrackerThread::updatePeaks(uint64_t now) {
  const TrackerEngineValues& v = ctx_.values;
  TrackerPeaks& peaks = ctx_.peaks;
  const uint64_t sending = ctx_.host->sendingRate();
  const uint64_t receiving = ctx_.host->receivingRate();
  const uint32_t sendConns = v.currentSendingConnections->load();
  const uint32_t receiveConns = v.currentReceivingConnections->load();
  if (peakStart_ + ctx_.timing.peakWindowMs < now) {
    peaks.sendingConnections.store(sendConns);
    peaks.receivingConnections.store(receiveConns);
    peaks.sendingRate.store(sending);
    peaks.receivingRate.store(receiving);
    peakStart_ = now;
    return;
  }
  if (sendConns > peaks.sendingConnections.load()) peaks.sendingConnections.store(sendConns);
  if (receiveConns > peaks.receivingConnections.load()) peaks.receivingConnections.store(receiveConns);
  if (sending > peaks.sendingRate.load()) peaks.sendingRate.store(sending);
  if (receiving > peaks.receivingRate.load()) peaks.receivingRate.store(receiving);
}

}  // namespace swarmelsrv
