/*
 * Plays the server end of a binary protocol over TCP, steered by a script that can be swapped
 * while it runs, with a UDP socket beside it. For a TCP request, serve() reads a 16-byte header
 * and the body, then under mutex_ copies the script, logs the request and builds the reply, which
 * it sends after unlocking. Peer lists come from tables that earlier requests or addHolder()
 * filled, so the order of requests matters. udpLoop() logs datagrams on its own thread and keeps
 * the senders' endpoints for sendRestartNotice(). Both paths signal arrived_, on which the waitFor
 * methods sleep.
 */
#include "testing/fake-tracker/fake_tracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace fakes {

namespace {

constexpr size_t kHeader = 16;
constexpr uint32_t kMaxBody = 1u << 20;  // larger messages are refused (connection closed)

// The top byte is cast before its shift because a uint8_t promotes to int, where a value of 0x80
// or more shifted by 24 would reach the sign bit.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint64_t rd64(const uint8_t* p) { return rd32(p) | uint64_t(rd32(p + 4)) << 32; }
void wr16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void wr32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void wr64(std::vector<uint8_t>& v, uint64_t x) {
  wr32(v, uint32_t(x));
  wr32(v, uint32_t(x >> 32));
}

// Reply header: server address, state flag, type, argument 0, body length.
std::vector<uint8_t> replyHead(const TrackerScript& s, uint16_t flag, uint16_t type, uint32_t body) {
  std::vector<uint8_t> out(s.serverAddress, s.serverAddress + 4);
  wr16(out, flag);
  wr16(out, type);
  wr32(out, 0);
  wr32(out, body);
  return out;
}

// This header differs from replyHead(): six bytes of node id, the type, then the request's
// argument echoed where the other has 0. The body is 8 bytes for totals, otherwise 24.
std::vector<uint8_t> queryReply(const TrackerRequest& req, const TrackerScript& s) {
  std::vector<uint8_t> out(6, 0);  // the tracker's own node id: 0
  wr16(out, req.type);
  wr32(out, req.argument);
  if (req.type == kFakeTrackerTotals) {
    wr32(out, 8);
    wr32(out, s.folders);
    wr32(out, s.peers);
  } else {
    wr32(out, 24);
    // Echoes the first 16 body bytes of the request and fills with zeros where the body was
    // shorter, so the reply keeps its announced 24 bytes.
    for (size_t i = 0; i < 16; ++i) out.push_back(kHeader + i < req.bytes.size() ? req.bytes[kHeader + i] : 0);
    wr32(out, s.folderFirst);
    wr32(out, s.folderSecond);
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string idHex(const uint8_t* p) { return toHex(std::vector<uint8_t>(p, p + 16)); }

// Reads bytes 0 to 19 without a length check, so the caller must have made sure they are there.
TrackerStatistics statisticsOf(const uint8_t* b) {
  auto u16 = [b](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
  TrackerStatistics t;
  t.sendingConnections = u16(0);
  t.peakSendingConnections = u16(2);
  t.sendingRate = u16(4);
  t.peakSendingRate = u16(6);
  t.receivingConnections = u16(8);
  t.peakReceivingConnections = u16(10);
  t.receivingRate = u16(12);
  t.peakReceivingRate = u16(14);
  t.udpReceiveShare = b[16];
  t.udpSendShare = b[17];
  t.bytesSentHigh = u16(18);
  return t;
}

}  // namespace

// An odd length or a character that is not a hex digit rejects the whole text, while an empty text
// gives an empty vector. For example "1f" gives hi 1 and lo 15, so 1 << 4 | 15 = 31.
std::optional<std::vector<uint8_t>> parseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// The channel and the ids go in unescaped, which holds for what this file stores there: "tcp" or
// "udp", and hex digits. The name comes from the wire, so its quotes, backslashes and bytes
// outside printable ASCII become '?'. Name and statistics are left out when absent.
std::string eventJson(const TrackerEvent& e) {
  std::string out = "{\"channel\":\"" + e.channel + "\",\"node\":" + std::to_string(e.node) +
                    ",\"type\":" + std::to_string(e.type) + ",\"argument\":" + std::to_string(e.argument) +
                    ",\"length\":" + std::to_string(e.length) + ",\"received\":" + std::to_string(e.received) +
                    ",\"ids\":[";
  for (size_t i = 0; i < e.ids.size(); ++i) out += (i ? ",\"" : "\"") + e.ids[i] + "\"";
  out += "]";
  if (!e.name.empty()) {
    out += ",\"name\":\"";
    for (char c : e.name) {
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') out += c;
      else out += '?';
    }
    out += "\"";
  }
  if (const auto& t = e.statistics) {
    out += ",\"statistics\":{\"sending_connections\":" + std::to_string(t->sendingConnections) +
           ",\"peak_sending_connections\":" + std::to_string(t->peakSendingConnections) +
           ",\"sending_rate\":" + std::to_string(t->sendingRate) +
           ",\"peak_sending_rate\":" + std::to_string(t->peakSendingRate) +
           ",\"receiving_connections\":" + std::to_string(t->receivingConnections) +
           ",\"peak_receiving_connections\":" + std::to_string(t->peakReceivingConnections) +
           ",\"receiving_rate\":" + std::to_string(t->receivingRate) +
           ",\"peak_receiving_rate\":" + std::to_string(t->peakReceivingRate) +
           ",\"udp_receive_share\":" + std::to_string(t->udpReceiveShare) +
           ",\"udp_send_share\":" + std::to_string(t->udpSendShare) +
           ",\"bytes_sent_high\":" + std::to_string(t->bytesSentHigh) + "}";
  }
  return out + "}";
}

FakeTracker::FakeTracker(const std::string& address, uint16_t port, TrackerScript script, uint16_t udpPort)
    : script_(std::move(script)) {
  // TCP starts first because a udpPort of 0 means the same number as the TCP port, which port() is
  // asked for below.
  start(address, port);
  udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udpFd_ < 0) throw std::runtime_error("fake tracker: udp socket failed");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  sa.sin_port = htons(udpPort ? udpPort : this->port());
  if (::bind(udpFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // A UDP port that was asked for by number must be had, so failing to bind it is an error. When
    // it was only to follow the TCP port, the system picks a free one instead, and getsockname()
    // finds out which.
    if (udpPort != 0) {
      ::close(udpFd_);
      stop();
      throw std::runtime_error("fake tracker: cannot bind udp port " + std::to_string(udpPort));
    }
    sa.sin_port = 0;
    ::bind(udpFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  socklen_t len = sizeof sa;
  ::getsockname(udpFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  udpPort_ = ntohs(sa.sin_port);
  udpThread_ = std::thread([this] { udpLoop(); });
}

// The UDP thread is joined before its socket is closed, so the loop never polls a descriptor that
// is closed or reused. Its 50 ms poll timeout bounds the wait.
FakeTracker::~FakeTracker() {
  stop();
  udpStop_ = true;
  if (udpThread_.joinable()) udpThread_.join();
  if (udpFd_ >= 0) ::close(udpFd_);
}

// Takes effect with the next request: serve() works on a copy of the script taken under this lock,
// so a reply under way keeps the old one.
void FakeTracker::setScript(const TrackerScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
}

TrackerScript FakeTracker::script() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_;
}

std::vector<TrackerRequest> FakeTracker::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<TrackerEvent> FakeTracker::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Counts the requests since construction, not since the call, so it returns at once when n have
// already come. False means the time ran out.
bool FakeTracker::waitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool FakeTracker::waitForEvents(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return events_.size() >= n; });
}

// The caller must hold mutex_.
void FakeTracker::record(const TrackerEvent& e) { events_.push_back(e); }

// The caller must hold mutex_, as this reads and changes loggedOn_, blocks_ and holders_. The body
// pointer is used only after a check of len.
std::vector<uint8_t> FakeTracker::answer(const TrackerRequest& req, const TrackerScript& s) {
  const uint8_t* body = req.bytes.data() + kHeader;
  const uint32_t len = req.bodyLength;
  // Comes before the switch so that a refused request leaves the tables as they were.
  if (s.refuse) return replyHead(s, 1, 127, 0);
  switch (req.type) {
    case 0: {
      // insert() reports whether the node is new: its first logon gets flag 0 and later ones 1,
      // unless the script sets the flag.
      const bool first = loggedOn_.insert(req.nodeId).second;
      const uint16_t flag = s.stateFlag ? *s.stateFlag : (first ? 0 : 1);
      std::vector<uint8_t> out = replyHead(s, flag, 0, uint32_t(s.logonBody.size()));
      out.insert(out.end(), s.logonBody.begin(), s.logonBody.end());
      return out;
    }
    case 1:
    case 2: {
      // Kept for the peer lists of types 4 and 8, which hand this block to other nodes. A shorter
      // body leaves an earlier block in place.
      if (len >= 24) blocks_[req.nodeId].assign(body, body + 24);
      // Type 2 is answered as type 1 too. The length is four 32-bit values and one of 64 bits: 4 *
      // 4 + 8 = 24.
      std::vector<uint8_t> out = replyHead(s, 1, 1, 24);
      wr32(out, s.version);
      wr32(out, s.interval);
      wr32(out, s.sendLimit);
      wr32(out, s.receiveLimit);
      wr64(out, s.limitMode);
      return out;
    }
    case 3:
    case 5: {
      // Walks whole 16-byte ids and ignores a rest: a body of 40 bytes gives the ids at 0 and 16,
      // and its last 8 bytes are skipped.
      for (uint32_t at = 0; at + 16 <= len; at += 16) {
        const std::string id = idHex(body + at);
        if (req.type == 5) {
          holders_[id].erase(req.nodeId);
        } else {
          holders_[id][req.nodeId].complete = req.argument == 1;
        }
      }
      // The header announces exactly the number of zero bytes appended, so the reply stays well
      // formed whatever length the script sets.
      const uint32_t extra = s.bodyLength.value_or(0);
      std::vector<uint8_t> out = replyHead(s, 1, req.type, extra);
      out.resize(out.size() + extra, 0);
      return out;
    }
    case 4:
    case 8: {
      if (len < 16) return replyHead(s, 1, req.type, 0);
      const std::string id = idHex(body);
      // Asking for peers makes the asker a holder itself, and an incomplete one even if it had
      // reported the folder complete before.
      holders_[id][req.nodeId].complete = false;
      std::vector<uint8_t> list(body, body + 16);
      // An entry takes 32 bytes, 8 for the node and 24 for its block, after the 16-byte id. The
      // scripted tail is reserved first. The min() keeps the unsigned subtraction from wrapping: a
      // tail as large as the space after the id leaves room for 0 entries.
      const size_t room = (kFakeTrackerMaxBody - 16 - std::min<uint32_t>(s.peerListTail, kFakeTrackerMaxBody - 16)) / 32;
      size_t n = 0;
      for (const auto& [node, holder] : holders_[id]) {
        if (node == req.nodeId && !s.includeSelf) continue;
        if (n++ == room) break;
        // The low 48 bits are the node, bit 48 is always set and bit 63 marks a complete holder,
        // so the top 16 bits read 0x0001 or 0x8001.
        wr64(list, (node & 0xFFFFFFFFFFFFull) | uint64_t{1} << 48 | uint64_t{holder.complete} << 63);
        // A holder whose block is unknown is listed with 24 zero bytes, which keeps the entries at
        // 32 bytes. Asking count() first avoids adding an empty block to the table.
        std::vector<uint8_t> block = blocks_.count(node) ? blocks_[node] : std::vector<uint8_t>(24, 0);
        list.insert(list.end(), block.begin(), block.end());
      }
      list.resize(list.size() + std::min<uint32_t>(s.peerListTail, kFakeTrackerMaxBody - uint32_t(list.size())), 0);
      std::vector<uint8_t> out = replyHead(s, 1, req.type, uint32_t(list.size()));
      out.insert(out.end(), list.begin(), list.end());
      return out;
    }
    case kFakeTrackerTotals:
    case kFakeTrackerFolderPeers:
      return queryReply(req, s);
    default:
      return replyHead(s, 1, req.type, 0);
  }
}

// Handles requests one after another on the same connection until an end of input, a failed send,
// a scripted close or a stop. It returns true only after closeWithReset() has dealt with the
// descriptor itself.
bool FakeTracker::serve(int fd) {
  int answered = 0;
  while (!stopping()) {
    TrackerRequest req;
    req.bytes.resize(kHeader);
    if (!fakekit::recvAll(fd, req.bytes.data(), kHeader)) return false;
    const uint8_t* h = req.bytes.data();
    // The first 8 bytes hold two fields: the node in the low 48 bits and the type in bytes 6 and
    // 7, hence the mask.
    req.nodeId = rd64(h) & 0xFFFFFFFFFFFFull;
    req.type = uint16_t(h[6] | h[7] << 8);
    req.argument = rd32(h + 8);
    req.bodyLength = rd32(h + 12);
    // Checked before the resize, so an announced length above 1 MiB allocates nothing.
    if (req.bodyLength > kMaxBody) return false;
    req.bytes.resize(kHeader + req.bodyLength);
    if (req.bodyLength != 0 && !fakekit::recvAll(fd, req.bytes.data() + kHeader, req.bodyLength)) return false;

    TrackerEvent e;
    e.channel = "tcp";
    e.node = req.nodeId;
    e.type = req.type;
    e.argument = req.argument;
    e.length = req.bodyLength;
    e.received = uint32_t(req.bytes.size());
    if (req.type == 3 || req.type == 4 || req.type == 5 || req.type == 8 || req.type == kFakeTrackerFolderPeers)
      for (uint32_t at = 0; at + 16 <= req.bodyLength; at += 16) e.ids.push_back(idHex(req.bytes.data() + kHeader + at));
    // A body of exactly 40 bytes is the 24-byte block and a 16-byte name. The name is taken at
    // full width, including zero bytes.
    if ((req.type == 1 || req.type == 2) && req.bodyLength == 40)
      e.name.assign(reinterpret_cast<const char*>(req.bytes.data()) + kHeader + 24, 16);

    TrackerScript s;
    std::vector<uint8_t> reply;
    bool close = false;
    {
      // Script copy, log entries and reply are made under one lock, so a waiter that sees the
      // request also sees its event and its effect on the tables. Sending waits until after the
      // unlock, so a slow client does not block the other threads.
      std::lock_guard<std::mutex> lock(mutex_);
      s = script_;
      requests_.push_back(req);
      record(e);
      // Counts answered requests: with closeAfter 2 the third request is logged and then meets a
      // closed connection, and with 0 the first one does. A negative value turns this off.
      close = s.closeAfter >= 0 && answered >= s.closeAfter;
      // A raw reply bypasses answer(), so such a request is logged but does not change the tables.
      if (!close && s.mode == TrackerMode::Reply) reply = s.rawReply ? *s.rawReply : answer(req, s);
    }
    arrived_.notify_all();

    if (close) {
      shutdown(fd, SHUT_RDWR);
      return false;
    }
    switch (s.mode) {
      case TrackerMode::Silent:
        continue;  // keep reading; the client waits in vain
      case TrackerMode::Close:
        shutdown(fd, SHUT_RDWR);
        return false;
      case TrackerMode::Reset:
        fakekit::closeWithReset(fd);
        return true;
      case TrackerMode::Reply:
        break;
    }
    ++answered;
    // A split reply goes out in two sends with a pause between them: 41 bytes become 20 and then
    // 21. The client must cope with a message that arrives in parts.
    size_t first = s.split ? reply.size() / 2 : reply.size();
    if (!fakekit::sendAll(fd, reply.data(), first)) return false;
    if (first < reply.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.splitPauseMs));
      if (!fakekit::sendAll(fd, reply.data() + first, reply.size() - first)) return false;
    }
  }
  return false;
}

void FakeTracker::udpLoop() {
  // Larger than the largest UDP payload, so recvfrom() does not cut a datagram and n is its true
  // size.
  std::vector<uint8_t> buf(65536);
  while (!udpStop_) {
    pollfd p{udpFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(udpFd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    TrackerEvent e;
    e.channel = "udp";
    e.received = uint32_t(n);
    // A datagram too short for a header is still logged, with its channel and size only.
    if (n >= 16) {
      e.node = rd64(buf.data()) & 0xFFFFFFFFFFFFull;
      e.type = uint16_t(buf[6] | buf[7] << 8);
      e.argument = rd32(buf.data() + 8);
      e.length = rd32(buf.data() + 12);
    }
    // Both the announced length and the bytes received must cover the 24-byte block, since a
    // sender may claim more than it sent.
    if (e.type == 7 && e.length >= 24 && n >= 16 + 24) e.statistics = statisticsOf(buf.data() + 16);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Address and port stay in network byte order, as sendRestartNotice() copies them back
      // unconverted. A later datagram from the same node replaces them.
      if (n >= 16) udpEndpoints_[e.node] = {from.sin_addr.s_addr, from.sin_port};
      record(e);
    }
    arrived_.notify_all();
  }
}

// Puts a node into the tables without any connection, as if it had sent its block and then
// announced the folder. The block is padded or cut to 24 bytes because a peer list entry has a
// fixed size, and it replaces the node's earlier block for all folders.
void FakeTracker::addHolder(uint64_t node, const std::vector<uint8_t>& id, bool complete,
                            const std::vector<uint8_t>& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> b = block;
  b.resize(24, 0);
  blocks_[node] = b;
  holders_[toHex(id)][node].complete = complete;
}

// A non-zero port sends to loopback. Otherwise the notice goes to where the node's last datagram
// came from, and the result is false if none has come. The announced length and the bytes appended
// are independent, so claimedBody 8 with bodyBytes 0 makes a header that promises a body that does
// not follow.
bool FakeTracker::sendRestartNotice(uint64_t node, uint32_t claimedBody, uint32_t bodyBytes, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::vector<uint8_t> message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port != 0) {
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
    } else {
      auto it = udpEndpoints_.find(node);
      if (it == udpEndpoints_.end()) return false;
      to.sin_addr.s_addr = it->second.first;
      to.sin_port = it->second.second;
    }
    message = replyHead(script_, 0, 127, claimedBody);
  }
  message.resize(message.size() + bodyBytes, 0);
  // True means that the system took the whole datagram for sending, not that the node received it.
  return ::sendto(udpFd_, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         ssize_t(message.size());
}

}  // namespace fakes
