/*
 * Each connection runs through serve(), which numbers it and keeps the open counts, and then
 * serveConnection(), which loops over its packages. One pass copies the script, reads a header and
 * body, counts the request, waits while replies are held, lets answer() record the request and
 * build the reply, and sends that whole or in two parts. The script, counters and recorded
 * requests are shared between the connections and the public methods under mutex_. changed_ is
 * signalled when a request arrives, when a connection opens or ends, and on release(), which is
 * what the waits rely on.
 */
#include "testing/fake-cloudmenu/fake_cloudmenu.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "protobuf/trovcloud.pb.h"

namespace fakes {

namespace {

using fakekit::loadLe32;
using fakekit::storeLe32;

constexpr size_t kHeader = 40;
constexpr uint32_t kMagic = 0x2E767972;  // "ryv."
constexpr uint32_t kVersion = 257;
constexpr uint32_t kMaxRequest = 1u << 20;
constexpr uint32_t kLocalGame = 0x7001, kIcon = 52, kRefresh = 53;
// Bounds how far one block can make a stored icon grow, because offset and size come from the
// client.
constexpr uint64_t kMaxIconBytes = 256ull << 20;

// The message behind the u32 size word of a request body; false when the size or the bytes fail.
template <class M>
bool parseBody(const std::vector<uint8_t>& body, M& m) {
  // The first test keeps size() - 4 from wrapping below zero. Bytes after the message are ignored:
  // a 10-byte body passes with a size word of 6 or less and fails with 7.
  if (body.size() < 4) return false;
  const uint32_t n = loadLe32(body.data());
  return n <= body.size() - 4 && m.ParseFromArray(body.data() + 4, int(n));
}

}  // namespace

FakeCloudMenu::FakeCloudMenu(const std::string& address, uint16_t port, CloudMenuScript script)
    : script_(script) {
  start(address, port);
}

FakeCloudMenu::~FakeCloudMenu() {
  // Connections parked by hold() sleep on changed_, so they are woken before stop().
  release();
  stop();
}

// serveConnection() copies the script before it waits for a package, so a connection already
// waiting answers its next request by the old script.
void FakeCloudMenu::setScript(const CloudMenuScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
}

void FakeCloudMenu::setIdleDropMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  idleDropMs_ = ms;
}

void FakeCloudMenu::hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = true;
}

void FakeCloudMenu::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::vector<CloudDescription> FakeCloudMenu::descriptions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return descriptions_;
}
std::vector<CloudIconBlock> FakeCloudMenu::iconBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}
std::string FakeCloudMenu::icon(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = icons_.find(name);
  return it == icons_.end() ? std::string() : it->second;
}
size_t FakeCloudMenu::refreshes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refreshes_;
}
size_t FakeCloudMenu::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}
size_t FakeCloudMenu::accepts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepts_;
}
size_t FakeCloudMenu::open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}
size_t FakeCloudMenu::maxConcurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxConcurrent_;
}

// The count runs from the start of the server, not from this call, so a number already reached
// returns at once.
bool FakeCloudMenu::waitForRequests(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_ >= n; });
}

bool FakeCloudMenu::waitForOpen(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open_ >= n; });
}

bool FakeCloudMenu::serve(int fd) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++accepts_;
    // The peak is taken in the same locked step as the increment. With two open, a third makes
    // both 3; when one ends, open_ falls to 2 and the peak stays 3.
    maxConcurrent_ = std::max(maxConcurrent_, ++open_);
  }
  changed_.notify_all();
  const bool closed = serveConnection(fd, id);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }
  changed_.notify_all();
  return closed;
}

std::vector<uint8_t> FakeCloudMenu::answer(uint32_t command, const std::vector<uint8_t>& body, uint64_t id,
                                           const CloudMenuScript& s) {
  std::vector<uint8_t> reply(kHeader, 0);
  uint32_t status = s.status;
  std::string ack;
  auto ackFor = [&](uint32_t pkgid) {
    trovcloud::CMD_LOCALGAME_ack a;  // the icon ack has the same two fields
    a.set_pkgid(s.wrongPkgid ? pkgid + 1 : pkgid);
    a.set_state(s.ackState);
    return a.SerializeAsString();
  };
  std::lock_guard<std::mutex> lock(mutex_);
  if (command == kLocalGame) {
    trovcloud::CMD_LOCALGAME_req req;
    if (parseBody(body, req)) {
      CloudDescription d{req.pkgid(), req.gid(), uint32_t(req.type()), req.downver(), req.gfirstdowntime(),
                         req.gupdatetime(), req.gsize(), req.gname(), req.downloadpath(), req.gparameter(),
                         req.grungame(), req.gtorrentid(), id};
      descriptions_.push_back(std::move(d));
      ack = ackFor(req.pkgid());
    } else {
      status = 1;
    }
  } else if (command == kIcon) {
    trovcloud::CMD_LOCALGAMEICON_req req;
    // The offset is checked before it is subtracted, so the difference cannot wrap. At an offset
    // of 200 MiB a block may have at most 56 MiB.
    if (parseBody(body, req) && req.size() == req.data().size() && req.offset() <= kMaxIconBytes &&
        req.size() <= kMaxIconBytes - req.offset()) {
      blocks_.push_back({req.iconame(), req.offset(), req.size(), id});
      if (s.storeIcons) {
        std::string& icon = icons_[req.iconame()];
        // The icon only grows, so blocks may come in any order and gaps read as zero bytes. A
        // 50-byte block at 100 makes 150 bytes; a later 100-byte block at 0 keeps that length.
        if (icon.size() < req.offset() + req.size()) icon.resize(req.offset() + req.size());
        icon.replace(req.offset(), req.size(), req.data());
      }
      ack = ackFor(req.pkgid());
    } else {
      status = 1;
    }
  } else if (command == kRefresh) {
    ++refreshes_;
  } else {
    status = 1;
  }
  if (!ack.empty() || command == kLocalGame || command == kIcon) {
    // With a scripted status of 0, a request that failed above has status 1 here and stays a bare
    // header.
    if (status == s.status) {
      reply.resize(kHeader + 4);
      storeLe32(&reply[kHeader], uint32_t(ack.size()));
      reply.insert(reply.end(), ack.begin(), ack.end());
    }
  }
  storeLe32(&reply[0], kMagic);
  // Only this field is forged; the bytes sent stay the same. Unforged, a 4-byte ack gives 40 + 4 +
  // 4 = 48.
  storeLe32(&reply[4], s.declaredLength.value_or(uint32_t(reply.size())));
  storeLe32(&reply[8], command);
  storeLe32(&reply[12], 4);
  storeLe32(&reply[16], kVersion);
  storeLe32(&reply[20], status);
  return reply;
}

bool FakeCloudMenu::serveConnection(int fd, uint64_t id) {
  std::vector<uint8_t> head(kHeader), body;
  for (size_t served = 0; !stopping(); ++served) {
    CloudMenuScript s;
    int idleDropMs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = script_;
      idleDropMs = idleDropMs_;
    }
    // With closeAfter 2, two requests are answered and the third pass closes before reading.
    if (s.closeAfter > 0 && served >= s.closeAfter) {
      shutdown(fd, SHUT_RDWR);
      return false;
    }
    if (fakekit::dropWhenIdle(fd, idleDropMs)) return false;
    if (!fakekit::recvAll(fd, head.data(), kHeader)) return false;
    const uint32_t total = loadLe32(&head[4]);
    // A total of at least 40 keeps the subtraction below from wrapping, and the upper limit bounds
    // the allocation. A bad header ends the connection unanswered and uncounted.
    if (loadLe32(&head[0]) != kMagic || total < kHeader || total > kMaxRequest) return false;
    body.resize(total - kHeader);
    if (!body.empty() && !fakekit::recvAll(fd, body.data(), body.size())) return false;
    const uint32_t command = loadLe32(&head[8]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Counted before the hold, so waitForRequests() can see a held request; descriptions() and
      // iconBlocks() show it only after release.
      ++requests_;
    }
    changed_.notify_all();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !held_ || stopping(); });
    }
    const std::vector<uint8_t> reply = answer(command, body, id, s);
    if (s.delayMs > 0) sleepUnlessStopping(s.delayMs);
    size_t at = 0;
    if (s.partialBody) {
      // The header always goes out whole. For a 48-byte reply, partialBody 2 sends 42 bytes,
      // pauses, then sends 6; a larger value than the body is cut to the reply's end.
      at = std::min(reply.size(), kHeader + *s.partialBody);
      if (!fakekit::sendAll(fd, reply.data(), at)) return false;
      sleepUnlessStopping(s.pauseMs);
    }
    if (at < reply.size() && !fakekit::sendAll(fd, reply.data() + at, reply.size() - at)) return false;
  }
  return false;
}

}  // namespace fakes
