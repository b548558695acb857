/*
 * Plays the server side of a protocol whose packages are a 40-byte header and a body, and answers
 * them as the tests have scripted. serve keeps the counts and events of a connection around
 * serveConnection, which reads one request at a time, picks its script, works out an answer,
 * records the request and then replies. Settings, scripts and records are shared between
 * connections under mutex_, which is held for short copies and updates and not while reading,
 * running SQL or sending. arrived_ wakes waitForPackages once a request has been counted.
 */
#include "testing/fake-gamemenu/fake_gamemenu.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "include/msg/publicmsg.pb.h"

namespace fakes {

namespace {

using fakekit::loadLe32;
using fakekit::storeLe32;

constexpr size_t kHeader = 40;
// 16 MiB, compared with the length in the header, which counts the header's own 40 bytes.
constexpr uint32_t kMaxRequest = 16u << 20;
// The command whose requests are answered from the click times, when any are set.
constexpr uint32_t kClickTimeCommand = 32;  // larger requests are refused (connection closed)

uint64_t rd64(const uint8_t* p) { return loadLe32(p) | uint64_t(loadLe32(p + 4)) << 32; }

// Surrogates are not checked here; the caller replaces them first. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// The body must be a 32-bit count of units, that many UTF-16LE units and a zero unit, with nothing
// after it: "hi" takes 4 + 4 + 2 = 10 bytes. An empty text is six bytes and gives an empty string,
// while a body of another shape gives nullopt.
std::optional<std::string> decodeSqlTextBody(const std::vector<uint8_t>& body) {
  if (body.size() < 6) return std::nullopt;
  const uint64_t n = loadLe32(body.data());
  if (body.size() != 4 + 2 * n + 2) return std::nullopt;
  const uint8_t* u = body.data() + 4;
  if (u[2 * n] != 0 || u[2 * n + 1] != 0) return std::nullopt;
  std::string out;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t c = u[2 * i] | u[2 * i + 1] << 8;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      uint32_t d = u[2 * i + 2] | u[2 * i + 3] << 8;
      if (d >= 0xDC00 && d < 0xE000) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of i skips the low
        // half.
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        ++i;
      }
    }
    // A surrogate still here has no partner and becomes U+FFFD. The unit after it is decoded in
    // its own right in the next round.
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    appendUtf8(out, c);
  }
  return out;
}

// Gids without a known time are left out of the answer, and the others keep the request's order.
std::optional<std::vector<uint8_t>> clickTimesBody(const std::vector<uint8_t>& request,
                                                   const std::map<uint32_t, uint32_t>& times) {
  if (request.size() < 4 || request.size() - 4 != loadLe32(request.data())) return std::nullopt;
  vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_req in;
  if (!in.ParseFromArray(request.data() + 4, int(request.size() - 4))) return std::nullopt;
  vyr_msg::trovgamemgr::publicmsg::getgamelastclicktime_resp out;
  for (uint32_t gid : in.gids())
    if (auto it = times.find(gid); it != times.end()) {
      auto* e = out.add_datas();
      e->set_gid(gid);
      e->set_time(it->second);
    }
  // The prefix does not count itself: a 10-byte message makes a 14-byte body with the prefix 10.
  std::vector<uint8_t> body(4 + out.ByteSizeLong());
  storeLe32(body.data(), uint32_t(body.size() - 4));
  out.SerializeToArray(body.data() + 4, int(body.size() - 4));
  return body;
}

// The script is in place before start, so the first connection already finds it.
FakeGameMenu::FakeGameMenu(const std::string& address, uint16_t port, GameMenuScript script)
    : script_(std::move(script)) {
  start(address, port);
}

// Stopping in the destructor's body comes before the members that serve uses are destroyed.
FakeGameMenu::~FakeGameMenu() { stop(); }

void FakeGameMenu::setScript(const GameMenuScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
}

// One queued script is used up per package, whichever connection it arrives on. When the queue is
// empty, the script from setScript applies again.
void FakeGameMenu::queueScripts(std::vector<GameMenuScript> scripts) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.insert(queued_.end(), scripts.begin(), scripts.end());
}

std::vector<ReceivedPackage> FakeGameMenu::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

size_t FakeGameMenu::packageCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packages_;
}

size_t FakeGameMenu::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// Counts packages since construction, recorded or not, so it returns at once if n have already
// come. False means that the time ran out.
bool FakeGameMenu::waitForPackages(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packages_ >= n; });
}

size_t FakeGameMenu::maxConcurrent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return maxConcurrent_;
}

std::vector<ConnectionEvent> FakeGameMenu::connectionEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void FakeGameMenu::setSqlBackend(std::shared_ptr<SqlBackend> backend) {
  std::lock_guard<std::mutex> lock(mutex_);
  sql_ = std::move(backend);
}

// An empty map turns these answers off and leaves the command to the SQL backend or the script.
void FakeGameMenu::setClickTimes(std::map<uint32_t, uint32_t> times) {
  std::lock_guard<std::mutex> lock(mutex_);
  clickTimes_ = std::move(times);
}

// Read anew before each request, so a connection already waiting keeps the old limit for that
// wait.
void FakeGameMenu::setIdleDropMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  idleDropMs_ = ms;
}

// The result is true only when the descriptor has already been closed here, by the reset.
bool FakeGameMenu::serve(int fd) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++connections_;
    maxConcurrent_ = std::max(maxConcurrent_, ++open_);
    events_.push_back({ConnectionEvent::Accept, id, open_, 0});
  }
  size_t packages = 0;
  const bool closed = serveConnection(fd, id, packages);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
    events_.push_back({ConnectionEvent::Close, id, open_, packages});
  }
  arrived_.notify_all();
  return closed;
}

bool FakeGameMenu::serveConnection(int fd, uint64_t id, size_t& packages) {
  std::vector<uint8_t> head(kHeader), body, reply;
  while (!stopping()) {
    int idleDropMs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idleDropMs = idleDropMs_;
    }
    if (fakekit::dropWhenIdle(fd, idleDropMs)) return false;
    if (!fakekit::recvAll(fd, head.data(), kHeader)) return false;
    const uint32_t total = loadLe32(head.data() + 4);
    // Checked before the resize, so a huge declared length allocates nothing.
    if (total > kMaxRequest) return false;
    // A length below 40 counts as an empty body instead of wrapping round.
    body.resize(total > kHeader ? total - kHeader : 0);
    if (!body.empty() && !fakekit::recvAll(fd, body.data(), body.size())) return false;
    ++packages;
    const uint32_t command = loadLe32(&head[8]);

    GameMenuScript s;
    std::shared_ptr<SqlBackend> sql;
    std::map<uint32_t, uint32_t> clickTimes;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queued_.empty()) {
        s = script_;
      } else {
        s = queued_.front();
        queued_.pop_front();
      }
      sql = sql_;
      if (command == kClickTimeCommand) clickTimes = clickTimes_;
    }
    // A status forced for the command wins over click times, SQL and the script's body, and its
    // reply is a bare header.
    const auto forced = s.statusFor.find(command);
    SqlReply answer;
    const bool answering = s.mode == GameMenuMode::Reply && forced == s.statusFor.end();
    const bool fromClicks = answering && !clickTimes.empty();
    const bool fromSql = sql && answering && !fromClicks;
    // Runs on this package's own shared pointer without the mutex, so other connections go on
    // meanwhile and a call to setSqlBackend can't destroy the backend in use.
    if (fromSql) answer = sql->execute(command, body);
    if (fromClicks) {
      auto clickBody = clickTimesBody(body, clickTimes);
      answer.status = clickBody ? 0 : 1;
      answer.body = clickBody.value_or(std::vector<uint8_t>{});
    }
    {
      // Recorded before the reply is sent, so a client that has its answer can already find the
      // request in received().
      std::lock_guard<std::mutex> lock(mutex_);
      if (s.record) {
        ReceivedPackage p;
        p.magic = loadLe32(&head[0]);
        p.totalLength = total;
        p.command = command;
        p.subCommand = loadLe32(&head[12]);
        p.version = loadLe32(&head[16]);
        p.status = loadLe32(&head[20]);
        p.reserved1 = rd64(&head[24]);
        p.reserved2 = rd64(&head[32]);
        p.body = body;
        p.sql = fromSql ? answer.sql : decodeSqlTextBody(body).value_or("");
        p.sqlError = answer.error;
        p.connection = id;
        received_.push_back(std::move(p));
      }
      ++packages_;
    }
    arrived_.notify_all();

    switch (s.mode) {
      case GameMenuMode::Silent:
        continue;  // keep reading; the client waits in vain
      case GameMenuMode::Close:
        shutdown(fd, SHUT_RDWR);
        return false;
      case GameMenuMode::Reset:
        fakekit::closeWithReset(fd);
        return true;
      case GameMenuMode::Reply:
        break;
    }
    if (s.delayMs > 0) sleepUnlessStopping(s.delayMs);
    // Called without the mutex, so the hook may itself change scripts or read the records.
    if (s.beforeReply) s.beforeReply();
    uint32_t status = s.status;
    if (forced != s.statusFor.end()) {
      status = forced->second;
      reply.assign(kHeader, 0);
    } else if (fromSql || fromClicks) {
      status = answer.status;
      reply.assign(kHeader, 0);
      reply.insert(reply.end(), answer.body.begin(), answer.body.end());
    } else if (s.body) {
      reply.assign(kHeader, 0);
      reply.insert(reply.end(), s.body->begin(), s.body->end());
    } else {
      reply.assign(kHeader + s.bodyBytes, 0xA5);
      std::fill(reply.begin(), reply.begin() + kHeader, 0);
    }
    std::copy(head.begin(), head.begin() + 4, reply.begin());  // the request's magic
    // A declared length changes this field alone; the bytes sent stay the same, so a test can make
    // the two disagree.
    storeLe32(&reply[4], s.declaredLength.value_or(uint32_t(reply.size())));
    std::copy(head.begin() + 8, head.begin() + 20, reply.begin() + 8);  // command, sub-command, version
    storeLe32(&reply[20], status);
    size_t at = 0;
    for (size_t piece : s.pieces) {
      // Capped at what is left: a 100-byte reply with pieces 30 and 50 goes out as 30, 50 and a
      // final 20 after the loop.
      piece = std::min(piece, reply.size() - at);
      if (!fakekit::sendAll(fd, reply.data() + at, piece)) return false;
      at += piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
    }
    if (at < reply.size() && !fakekit::sendAll(fd, reply.data() + at, reply.size() - at)) return false;
  }
  return false;
}

}  // namespace fakes
