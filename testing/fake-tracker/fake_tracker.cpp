#include "testing/fake-tracker/fake_tracker.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace fakes {

namespace {

constexpr size_t kHeader = 16;
constexpr uint32_t kMaxBody = 1u << 20;  // larger messages are refused (connection closed)

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void wr32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> buildReply(const TrackerRequest& req, const TrackerScript& s) {
  std::vector<uint8_t> out(6, 0);  // the tracker's own node id: 0
  out.push_back(uint8_t(req.type));
  out.push_back(uint8_t(req.type >> 8));
  wr32(out, req.argument);
  if (req.type == kFakeTrackerTotals) {
    wr32(out, 8);
    wr32(out, s.folders);
    wr32(out, s.peers);
  } else {
    wr32(out, 24);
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

}  // namespace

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

FakeTracker::FakeTracker(const std::string& address, uint16_t port, TrackerScript script)
    : script_(std::move(script)) {
  start(address, port);
}

FakeTracker::~FakeTracker() { stop(); }

void FakeTracker::setScript(const TrackerScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
}

std::vector<TrackerRequest> FakeTracker::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool FakeTracker::waitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

bool FakeTracker::serve(int fd) {
  while (!stopping()) {
    TrackerRequest req;
    req.bytes.resize(kHeader);
    if (!fakekit::recvAll(fd, req.bytes.data(), kHeader)) return false;
    const uint8_t* h = req.bytes.data();
    req.nodeId = rd32(h) | uint64_t(h[4]) << 32 | uint64_t(h[5]) << 40;
    req.type = uint16_t(h[6] | h[7] << 8);
    req.argument = rd32(h + 8);
    req.bodyLength = rd32(h + 12);
    if (req.bodyLength > kMaxBody) return false;
    req.bytes.resize(kHeader + req.bodyLength);
    if (req.bodyLength != 0 && !fakekit::recvAll(fd, req.bytes.data() + kHeader, req.bodyLength)) return false;

    TrackerScript s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = script_;
      requests_.push_back(req);
    }
    arrived_.notify_all();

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
    if (!s.rawReply && req.type != kFakeTrackerTotals && req.type != kFakeTrackerFolderPeers) continue;
    const std::vector<uint8_t> reply = s.rawReply ? *s.rawReply : buildReply(req, s);
    size_t first = s.split ? reply.size() / 2 : reply.size();
    if (!fakekit::sendAll(fd, reply.data(), first)) return false;
    if (first < reply.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.splitPauseMs));
      if (!fakekit::sendAll(fd, reply.data() + first, reply.size() - first)) return false;
    }
  }
  return false;
}

}  // namespace fakes
