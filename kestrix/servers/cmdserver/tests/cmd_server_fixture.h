// Test fixture of the command server: a data folder with config.ini and a real local database,
// a scripted task manager, a recording window notifier, the server on loopback (port 34567 in
// the private network, else a free one) and a small client that speaks the frames by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/tests/data_dir_fixture.h"
#include "kestrix/servers/cmdserver/cmd_server.h"
#include "testing/netns/private_network.h"

namespace cmdtest {

using Bytes = std::vector<uint8_t>;

// Appends v with its low byte first, whatever the host's byte order: 256 becomes 00 01 00 00.
inline void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Reads back what PutU32 wrote. The caller must make sure that at + 4 does not pass the end, since
// the index is not checked. Each byte is widened to uint32_t before its shift, so a top byte of
// 0x80 or more does not run into the sign bit of an int.
inline uint32_t GetU32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A frame packed by hand: header (magic, length, command, version, reserved, 20 zeros), body.
inline Bytes Frame(uint32_t command, const std::vector<uint32_t>& words = {}, uint32_t version = 256,
                   uint32_t reserved = 0, uint32_t magic = 0x2e6d2e67) {
  Bytes b;
  PutU32(b, magic);
  // The length field counts the header too: a frame with two words declares 40 + 4 * 2 = 48. Tests
  // that need a false length overwrite bytes 4 to 6 afterwards.
  PutU32(b, uint32_t(40 + 4 * words.size()));
  PutU32(b, command);
  PutU32(b, version);
  PutU32(b, reserved);
  // The five words above fill 20 bytes. Growing to 40 adds the zeros that complete the header, and
  // must come before the body is appended.
  b.resize(40, 0);
  for (uint32_t w : words) PutU32(b, w);
  return b;
}
// Joins frames into one buffer so that a single Send can carry several of them, which is how the
// tests put two requests into one segment.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Stands in for the task manager. The server's calls arrive on its own threads, so the overridden
// methods lock the mutex, and a test locks it as well when it looks at the recorded calls while
// the server runs.
class FakeTasks : public kestrix::CmdTaskControl {
 public:
  struct AddCall {
    std::set<uint32_t> ids;
    bool force;
    char16_t disk;
  };
  // Ids listed in refused are left out of queued, which is how the server learns that a game was
  // not accepted. The call is recorded with the full id set either way.
  void AddTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& queued, bool force, char16_t disk) override {
    std::lock_guard<std::mutex> hold(mutex);
    adds.push_back({ids, force, disk});
    for (uint32_t id : ids)
      if (!refused.count(id)) queued.insert(id);
  }
  // Ids listed in unstoppable are missing from released, yet the call still returns true. The
  // server has to look at the set, not at the result, to see what was stopped.
  bool DeleteTasks(const std::set<uint32_t>& ids, std::set<uint32_t>& released) override {
    std::lock_guard<std::mutex> hold(mutex);
    deletes.push_back(ids);
    for (uint32_t id : ids)
      if (!unstoppable.count(id)) released.insert(id);
    return true;
  }
  void GetTaskProgressList(std::vector<kcore::TaskProgress>& out) override {
    std::lock_guard<std::mutex> hold(mutex);
    out = tasks;
  }
  // The message is handed over on success as well as on failure, so a test can pair engineOk =
  // true with a text about folders that were left.
  bool DeleteEngineFolders(const std::set<uint32_t>& ids, std::string& message) override {
    std::lock_guard<std::mutex> hold(mutex);
    engineDeletes.push_back(ids);
    message = engineMessage;
    return engineOk;
  }
  // Takes no lock, so call it before the server starts or while no request is being handled. The
  // returned reference points into the vector and may dangle after the next Add: finish setting
  // one task before adding another.
  kcore::TaskProgress& Add(uint32_t gid, std::u16string name = u"") {
    kcore::TaskProgress t{};
    t.gameId = gid;
    kcore::SetWideField(t.name, name);
    tasks.push_back(t);
    return tasks.back();
  }

  std::mutex mutex;
  std::vector<kcore::TaskProgress> tasks;
  std::set<uint32_t> refused, unstoppable;
  bool engineOk = true;
  std::string engineMessage = "no engine";
  std::vector<AddCall> adds;
  std::vector<std::set<uint32_t>> deletes, engineDeletes;
};

// Records the notices; SetDownloadedPageReload can be held closed to keep a deletion thread busy.
class RecordingNotifier : public kestrix::CmdWindowNotifier {
 public:
  void PostGameStatusChanged(uint32_t gid, uint32_t status) override {
    std::lock_guard<std::mutex> hold(mutex);
    statuses.emplace_back(gid, status);
  }
  void PostAllGamesReload() override {
    std::lock_guard<std::mutex> hold(mutex);
    ++reloads;
  }
  // Counts the call and wakes WaitEntered first, then waits for the gate. The wait gives up the
  // mutex while it sleeps, so Release and WaitEntered can get in. With open true it passes
  // straight through.
  void SetDownloadedPageReload() override {
    std::unique_lock<std::mutex> hold(mutex);
    ++pageReloads;
    entered.notify_all();
    gate.wait(hold, [&] { return open; });
  }
  // Closes the gate for later page reloads. A test that calls this needs a Release afterwards, or
  // the caller inside SetDownloadedPageReload stays there; TearDown does one in any case.
  void Hold() {
    std::lock_guard<std::mutex> hold(mutex);
    open = false;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex);
    open = true;
    gate.notify_all();
  }
  // The count is of all page reloads since the notifier was made, not of threads waiting now.
  // WaitEntered(1, ...) therefore also succeeds if the first call came before the wait began.
  bool WaitEntered(int count, int ms) {
    std::unique_lock<std::mutex> hold(mutex);
    return entered.wait_for(hold, std::chrono::milliseconds(ms), [&] { return pageReloads >= count; });
  }

  std::mutex mutex;
  std::condition_variable gate, entered;
  bool open = true;
  std::vector<std::pair<uint32_t, uint32_t>> statuses;
  int reloads = 0, pageReloads = 0;
};

// A blocking client on its own socket. Destroying it closes the connection, so a test that needs
// idle clients has to keep the objects alive.
class GmClient {
 public:
  explicit GmClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept, not asserted, because a constructor cannot use ASSERT; tests ask
    // connected() instead.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~GmClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error that the assertion reports,
  // where SIGPIPE would end the whole test program.
  void Send(const Bytes& b) const { ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  // Exactly n bytes within ms; fewer when the time runs out or the connection ends.
  Bytes ReadN(size_t n, int ms) const {
    Bytes out;
    // One deadline covers the whole read. Each round polls for what is left of it, so bytes that
    // trickle in cannot stretch the wait beyond ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
      const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
      uint8_t buf[65536];
      // Asks for no more than is still missing, so the start of a following frame stays in the
      // socket for the next read.
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  // One reply frame, or nothing within ms.
  std::optional<Bytes> Reply(int ms = 3000) const {
    // Reads the fixed header first, because its length field at offset 4 tells how much follows. A
    // reply of length 44 leaves 4 bytes to read. Header and body each get ms, so the call can take
    // up to twice that.
    Bytes head = ReadN(40, ms);
    if (head.size() < 40) return std::nullopt;
    const uint32_t length = GetU32(head, 4);
    // A length below 40 would wrap around in the subtraction below, so the header is returned
    // alone and the caller's comparison shows the odd length.
    if (length < 40) return head;
    Bytes body = ReadN(length - 40, ms);
    head.insert(head.end(), body.begin(), body.end());
    return head;
  }
  // Whether the server closed the connection within ms without sending anything.
  bool ClosedUnanswered(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout means that the connection is still open, which counts as false. A close or reset
    // also makes the socket readable, and recv then gives 0 or -1; a result of 1 means that the
    // server did send something.
    if (::poll(&p, 1, ms) <= 0) return false;
    uint8_t b;
    return ::recv(fd_, &b, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Holds the collaborators as shared pointers that the server also receives, so a test can prepare
// and inspect the same objects the server works on. SetUp does not start the server: tests first
// adjust tasks, rows or options and then call Start.
class CmdServerTest : public DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    writeConfig("[config]\ndisk=DE$\n[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") + "\n");
    db = std::make_shared<LocalGameDb>(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(db->Open(), 0);
    tasks = std::make_shared<FakeTasks>();
    notifier = std::make_shared<RecordingNotifier>();
  }
  void TearDown() override {
    // The gate opens first, or a deletion thread could still be waiting in the notifier while the
    // server is taken down. The server goes before the base class clears up the data folder it
    // uses.
    notifier->Release();
    server.reset();
    DataDirTest::TearDown();
  }
  kestrix::CmdServerOptions Options() {
    kestrix::CmdServerOptions o;
    o.port = testing::testPort(34567);
    o.tasks = tasks;
    o.db = db;
    o.notifier = notifier;
    o.timing.folderPollMs = 50;
    return o;
  }
  uint16_t Start(kestrix::CmdServerOptions o) {
    server = std::make_unique<kestrix::CRavendockSvr>(std::move(o));
    // BoundPort is 0 until the server listens. This waits at most 300 * 10 ms = 3 s and then
    // returns 0, so callers that need a server check for a non-zero port.
    for (int i = 0; i < 300 && server->BoundPort() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server->BoundPort();
  }
  uint16_t Start() { return Start(Options()); }
  // By default the row looks like an installed catalogue game: status 2 and idcver 1. The
  // affected-row count of 1 proves that the insert took effect.
  void AddGame(uint32_t gid, const std::string& path, int status = 2, int svrver = 3) {
    ASSERT_EQ(db->Execute("insert into tGameList(GID,gname,status,gsvrpath,svrver,gsize,idcver,gupdatetime) values(" +
                          std::to_string(gid) + ",'g'," + std::to_string(status) + ",'" + path + "'," +
                          std::to_string(svrver) + ",100,1,1650000000)"),
              1);
  }
  int Status(uint32_t gid) { return db->QueryInt("select status from tGameList where GID=" + std::to_string(gid)); }
  std::string Path(uint32_t gid) {
    std::vector<std::shared_ptr<DbRow>> rows;
    db->Query("select gsvrpath from tGameList where GID=" + std::to_string(gid), rows);
    // "?" means that there is no row, which keeps a missing game apart from one whose path was
    // reset to an empty string.
    return rows.empty() ? "?" : rows[0]->at("gsvrpath").Cast<std::string>();
  }

  std::shared_ptr<LocalGameDb> db;
  std::shared_ptr<FakeTasks> tasks;
  std::shared_ptr<RecordingNotifier> notifier;
  std::unique_ptr<kestrix::CRavendockSvr> server;
};

}  // namespace cmdtest
