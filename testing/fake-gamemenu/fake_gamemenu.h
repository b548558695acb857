// fake-gamemenu: a stand-in for the café's game-menu server and its database services on a
// loopback address. It reads packages (40-byte header, total length at 4..7), records what it
// received and answers each one as the current script says: a header with a chosen status,
// optionally a body, a forged total length, the reply cut into pieces with pauses, or no answer
// at all (silent), a close, or a reset; a script may give the reply's body bytes outright. With
// a SQL backend (setSqlBackend) a reply carries what the backend answers for the command
// (sql_backend.h) unless the script forces a status for that command. A reply carries the request's magic and version, so both peers' kinds are served.
// Its encoder and decoder are its own, written from the wire format, so that a fault shared by
// the client's writer and reader still shows. It counts accepts, connections open at once and
// packages per connection, and can drop a connection that stays idle.
//
// Thread-safety: all public members may be called from any thread while the server runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake-gamemenu/sql_backend.h"
#include "testing/fakekit/loopback_server.h"

namespace fakes {

enum class GameMenuMode { Reply, Silent, Close, Reset };

struct GameMenuScript {
  GameMenuMode mode = GameMenuMode::Reply;
  uint32_t status = 0;
  uint32_t bodyBytes = 0;                  // filler bytes behind the reply header
  std::optional<std::vector<uint8_t>> body;  // these bytes behind the header instead of filler
  std::optional<uint32_t> declaredLength;  // total-length field; default 40 + bodyBytes
  std::vector<size_t> pieces;              // send the reply in these chunk sizes (rest at the end)
  int pauseMs = 30;                        // between pieces
  bool record = true;                      // keep received packages (off for benchmarks)
  std::map<uint32_t, uint32_t> statusFor;  // command -> status of a header-only reply
  int delayMs = 0;                         // before the reply
  std::function<void()> beforeReply;       // runs on the connection's thread after delayMs
};

struct ConnectionEvent {
  enum Kind { Accept, Close } kind;
  uint64_t id;           // 1, 2, ... in accept order
  size_t concurrent;     // connections open after the event
  size_t packages;       // packages received on the connection (Close)
};

struct ReceivedPackage {
  uint32_t magic = 0, totalLength = 0, command = 0, subCommand = 0, version = 0, status = 0;
  uint64_t reserved1 = 0, reserved2 = 0;
  std::vector<uint8_t> body;
  std::string sql;  // UTF-8 of a SQL-text body or of a DML message (else empty)
  std::string sqlError;  // what the SQL backend refused, when it did
  uint64_t connection = 0;
};

class FakeGameMenu : public fakekit::LoopbackServer {
 public:
  // Listens at once; port 0 picks a free one (see port()).
  explicit FakeGameMenu(const std::string& address = "127.0.0.1", uint16_t port = 0,
                        GameMenuScript script = {});
  ~FakeGameMenu() override;

  void setScript(const GameMenuScript& script);
  // The next packages are answered by these scripts, one each in order; then the standing
  // script of setScript() applies again.
  void queueScripts(std::vector<GameMenuScript> scripts);
  std::vector<ReceivedPackage> received() const;
  size_t packageCount() const;
  size_t connectionCount() const;  // accepted so far
  size_t maxConcurrent() const;
  std::vector<ConnectionEvent> connectionEvents() const;
  void setSqlBackend(std::shared_ptr<SqlBackend> backend);
  // Answers the last-click-time command (32) from this table: status 0, u32 size and a
  // getgamelastclicktime_resp with one entry per requested gid the table holds, in request order.
  // An empty table leaves the command to the standing reply (SQL backend or script).
  void setClickTimes(std::map<uint32_t, uint32_t> times);
  // A connection that sends nothing for this long is closed (0: never).
  void setIdleDropMs(int ms);
  // Waits until at least `n` packages arrived; false after `timeoutMs`.
  bool waitForPackages(size_t n, int timeoutMs) const;

 private:
  bool serve(int fd) override;
  bool serveConnection(int fd, uint64_t id, size_t& packages);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  GameMenuScript script_;
  std::deque<GameMenuScript> queued_;
  std::vector<ReceivedPackage> received_;
  size_t packages_ = 0;
  size_t connections_ = 0;
  size_t open_ = 0;
  size_t maxConcurrent_ = 0;
  std::vector<ConnectionEvent> events_;
  std::shared_ptr<SqlBackend> sql_;
  std::map<uint32_t, uint32_t> clickTimes_;
  int idleDropMs_ = 0;
};

// The reply body of a last-click-time request (u32 size + message), from `times`; nullopt when
// the request body does not hold a u32 size and a message that parses.
std::optional<std::vector<uint8_t>> clickTimesBody(const std::vector<uint8_t>& request,
                                                   const std::map<uint32_t, uint32_t>& times);

// Decodes a SQL-text body (u32 n, n UTF-16LE units, u16 0) to UTF-8; nullopt when malformed.
std::optional<std::string> decodeSqlTextBody(const std::vector<uint8_t>& body);

}  // namespace fakes
