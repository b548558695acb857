/*
 * Runs a TCP command server on one thread that polls a wake descriptor, the listener and the
 * client sockets together. A pass reads from ready clients, cuts the bytes into frames, lets the
 * command handler set a reply, sends what the socket takes, closes ended clients and only then
 * accepts new ones. Other threads see the server's atomics and reach the loop through the stop
 * event followed by Wake. Construction fills in missing options, then builds the deletion threads,
 * the loop and, last, the thread that uses them; Stop joins that thread before it closes the
 * listener.
 */
#include "kestrix/servers/cmdserver/cmd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/servers/cmdserver/gm_frame_cutter.h"
#include "kestrix/servers/cmdserver/gm_protocol.h"
#include "kestrix/servers/cmdserver/gm_reply.h"
#include "kestrix/servers/cmdserver/peer_owner.h"
#include "platform/log_throttle.h"
#include "platform/timing_file.h"

namespace kestrix {

CmdServerTiming CmdServerTiming::FromTimingFile() {
  CmdServerTiming t;
  t.stopWaitMs = platform::timingValue("servers", "cmdserver_stop_wait_ms", t.stopWaitMs);
  t.pollMs = platform::timingValue("servers", "cmdserver_poll_ms", t.pollMs);
  t.deleteJoinMs = platform::timingValue("servers", "cmdserver_delete_join_ms", t.deleteJoinMs);
  t.folderPollMs = platform::timingValue("servers", "cmdserver_folder_poll_ms", t.folderPollMs);
  t.refusalLogMs = platform::timingValue("servers", "cmdserver_refusal_log_ms", t.refusalLogMs);
  return t;
}

// Does not close fd itself: Loop closes the socket wherever it removes the entry from its map. Two
// buffers are needed because a newer reply may arrive while an older one is half sent.
struct CRavendockSvr::Client {
  int fd = -1;
  std::vector<uint8_t> received;
  std::vector<uint8_t> reply;    // the reply not yet begun; a new one replaces it
  std::vector<uint8_t> sending;  // the reply going out, sent whole before the next
  size_t sent = 0;
  std::chrono::steady_clock::time_point lastActive;
  // With 5,000 bytes in sending and sent at 3,000 this is true; at 5,000 only a waiting reply
  // keeps it true.
  bool Pending() const { return sent < sending.size() || !reply.empty(); }
};

// Everything the server thread alone touches.
struct CRavendockSvr::Loop {
  CRavendockSvr& server;
  GmCommandHandler handler;
  int wakeFd = -1;
  int listenFd = -1;
  std::map<int, Client> clients;  // ordered by socket value
  bool listenFailing = false;
  bool listenedOnce = false;
  platform::LogThrottle refusals;

  Loop(CRavendockSvr& s, GmCommandHandler::Parts parts)
      : server(s), handler(std::move(parts)), refusals(std::chrono::milliseconds(s.options_.timing.refusalLogMs)) {
    // Non-blocking, so neither Wake nor the read in Pass can hang. A failure throws out of the
    // server's constructor before its thread exists.
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "command server wake event");
  }
  ~Loop() {
    CloseAll();
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Called from the stopping thread. The counter stays above zero until Pass reads it, so a wake
  // sent just before the poll begins is not lost.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }

  void CloseClients() {
    for (auto& [fd, c] : clients) ::close(fd);
    clients.clear();
    server.clientCount_ = 0;
  }
  // May be called repeatedly: the -1 keeps a descriptor from being closed twice and makes Run call
  // Listen again.
  void CloseListener() {
    if (listenFd >= 0) ::close(listenFd);
    listenFd = -1;
    server.boundPort_ = 0;
  }
  void CloseAll() {
    CloseListener();
    CloseClients();
  }

  bool Listen() {
    const CmdServerOptions& o = server.options_;
    // The listener must be non-blocking: AcceptWaiting goes on until accept4 finds nothing, and
    // that last call would otherwise block the whole server.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ListenFailed("socket", errno);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(o.port);
    if (::inet_pton(AF_INET, o.bindAddress.c_str(), &addr.sin_addr) != 1) {
      ::close(fd);
      return ListenFailed("address " + o.bindAddress, EINVAL);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 5) != 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return ListenFailed("bind", err);
    }
    // Reads the address back, since with port 0 the kernel picks the port and only this call tells
    // which.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    listenFd = fd;
    server.boundPort_ = ntohs(addr.sin_port);
    // A new listener after a failed poll is logged only if an attempt to listen failed in between.
    if (!listenedOnce)
      kxlog()->info("cmd server listens on {}:{}{}; admitted: {}", o.bindAddress, ntohs(addr.sin_port),
                    IsLoopback(addr) ? " (this PC only: no firewall rule needed)" : "", o.users->Describe());
    else if (listenFailing)
      kxlog()->info("cmd server listens again on {}:{}", o.bindAddress, ntohs(addr.sin_port));
    listenedOnce = true;
    listenFailing = false;
    return true;
  }
  bool ListenFailed(const std::string& what, int err) {
    // Retried every pause; one line per run of failures.
    if (!listenFailing)
      kxlog()->warn("cmd server cannot listen on {}:{},{} failed,err={}", server.options_.bindAddress,
                    server.options_.port, what, err);
    listenFailing = true;
    return false;
  }

  static bool IsLoopback(const sockaddr_in& addr) { return (ntohl(addr.sin_addr.s_addr) >> 24) == 127; }

  // An owner that cannot be determined is refused just like a user who is not admitted. Such
  // clients share the throttle key "?", as they have no uid to tell them apart.
  bool Admitted(int fd) {
    std::string why;
    const std::optional<uint32_t> uid = PeerOwnerUid(fd, &why);
    if (uid && server.options_.users->Admits(*uid)) return true;
    // A refused client may retry in a loop: one line per user a minute, not one per connection.
    uint64_t held = 0;
    if (!refusals.admit(uid ? std::to_string(*uid) : "?", platform::LogThrottle::Clock::now(), &held)) return false;
    const std::string more = held ? fmt::format(" ({} more refused since the last line)", held) : "";
    if (uid)
      kxlog()->warn("cmd server refused a client of user {}: not admitted to the command port, see config.ini "
                    "[cmdport] users and groups{}",
                    *uid, more);
    else
      kxlog()->warn("cmd server refused a client,owner unknown: {}{}", why, more);
    return false;
  }

  // Takes the connections waiting in the backlog (at most one set's worth per pass): with a
  // backlog of 5, taking one per pass lets a burst of connects overflow it into SYN retries.
  void AcceptWaiting() {
    // With the default of 63 clients this makes at most 64 accept calls, so a steady stream of
    // connects cannot keep the admitted clients from being served.
    for (size_t i = 0; i < server.options_.maxClients + 1; ++i)
      if (!Accept()) break;
  }

  // false when no connection was waiting.
  bool Accept() {
    // The flags are given again because on Linux an accepted socket does not inherit them from the
    // listener.
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // An interrupted call or a connection that died in the backlog says nothing about the next
    // one, so the caller tries again; other errors, including an empty backlog, end the round.
    if (fd < 0) return errno == EINTR || errno == ECONNABORTED;
    if (!Admitted(fd)) {
      ::close(fd);
      return true;
    }
    if (clients.size() >= server.options_.maxClients) {
      // Linear search for the oldest lastActive; on a tie the lowest socket value goes. The victim
      // is closed before the new client is stored, so the map never grows past the limit here.
      auto idlest = clients.begin();
      for (auto it = clients.begin(); it != clients.end(); ++it)
        if (it->second.lastActive < idlest->second.lastActive) idlest = it;
      kxlog()->info("cmd server full,closed the client idle longest");
      ::close(idlest->first);
      clients.erase(idlest);
    }
    Client& c = clients[fd];
    c = Client{};
    c.fd = fd;
    // Without this the time would be the clock's epoch, and the newcomer would be the first one
    // closed when the server is full.
    c.lastActive = std::chrono::steady_clock::now();
    server.clientCount_ = clients.size();
    return true;
  }

  // false: the connection ended.
  bool Receive(Client& c) {
    // One read per pass and client keeps a busy sender from starving the others; what remains in
    // the socket makes the next poll return at once.
    uint8_t chunk[kGmReadChunk];
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (got <= 0) return false;
    c.lastActive = std::chrono::steady_clock::now();
    c.received.insert(c.received.end(), chunk, chunk + got);
    // Bytes of an unfinished frame stay in received for the next read. Frames served here write to
    // the same c.reply, which Send picks up later in the pass.
    CutGmFrames(c.received, [&](const uint8_t* frame, size_t length) { handler.Handle(frame, length, c.reply); });
    // Added after the frames are handled, so whoever sees the new count knows that their replies
    // are set.
    server.bytesServed_ += uint64_t(got);
    return true;
  }

  // false: a send error.
  bool Send(Client& c) {
    for (;;) {
      // The current reply is out, or there was none: take up the waiting one. If its sendable form
      // is empty, the next round comes back here and returns.
      if (c.sent == c.sending.size()) {
        c.sending.clear();
        c.sent = 0;
        if (c.reply.empty()) return true;
        c.sending = SendableGmReply(c.reply);
        c.reply.clear();
        continue;
      }
      // Without MSG_NOSIGNAL a client that has gone away would raise SIGPIPE, which by default
      // ends the process.
      const ssize_t n = ::send(c.fd, c.sending.data() + c.sent, c.sending.size() - c.sent, MSG_NOSIGNAL);
      // The socket's buffer is full. sent keeps the position, and Pending stays true, so the next
      // poll asks for POLLOUT.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        c.reply.clear();
        c.sending.clear();
        c.sent = 0;
        return false;
      }
      c.sent += size_t(n);
      c.lastActive = std::chrono::steady_clock::now();
    }
  }

  // One pass; false after a failed poll or a listener error (the caller pauses).
  bool Pass() {
    std::vector<pollfd> fds;
    fds.reserve(clients.size() + 2);
    fds.push_back({wakeFd, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    // POLLOUT is requested only while something is pending; an idle socket is nearly always
    // writable and would make each poll return at once.
    for (auto& [fd, c] : clients) fds.push_back({fd, short(POLLIN | (c.Pending() ? POLLOUT : 0)), 0});
    const int rc = ::poll(fds.data(), fds.size(), int(server.options_.timing.pollMs));
    if (rc < 0) {
      if (errno == EINTR) return true;
      kxlog()->warn("cmd server poll failed,err={},all clients closed", errno);
      CloseAll();
      return false;
    }
    if (rc == 0) return true;
    // Reading resets the counter to zero; otherwise the descriptor would stay readable and the
    // loop would spin.
    if (fds[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
    }
    if (fds[1].revents & (POLLERR | POLLNVAL)) {
      kxlog()->warn("cmd server listener error,all clients closed");
      CloseAll();
      return false;
    }
    // Sockets are closed after the walk, so each polled descriptor still has its entry in clients.
    // Each branch that adds one ends that client's turn, so none is closed twice.
    std::vector<int> closing;
    for (size_t i = 2; i < fds.size(); ++i) {
      const short ev = fds[i].revents;
      if (!ev) continue;
      Client& c = clients[fds[i].fd];
      if ((ev & POLLIN) && !Receive(c)) {
        closing.push_back(c.fd);
        continue;
      }
      // Pending is checked too, so a reply set by Receive just now goes out in this pass instead
      // of waiting for another poll.
      if (((ev & POLLOUT) || c.Pending()) && !Send(c)) {
        closing.push_back(c.fd);
        continue;
      }
      // A hang-up that comes with readable data is left for later passes, which read the rest
      // until recv returns 0.
      if ((ev & (POLLERR | POLLNVAL)) || ((ev & POLLHUP) && !(ev & POLLIN))) closing.push_back(c.fd);
    }
    for (int fd : closing) {
      ::close(fd);
      clients.erase(fd);
    }
    server.clientCount_ = clients.size();
    // Accepted after the clients were served: a new one was not polled in this pass.
    if (fds[1].revents & POLLIN) AcceptWaiting();
    return true;
  }

  // Waits one pause before the first Listen. After a good pass the stop event is only looked at,
  // as the poll has done the waiting; after a failure the pause itself waits on the event, so a
  // stop cuts it short.
  void Run(std::shared_ptr<platform::Event> stop) {
    const uint32_t pause = server.options_.timing.stopWaitMs;
    if (stop->wait(pause)) return;
    for (;;) {
      bool ok = listenFd >= 0 || Listen();
      if (ok) ok = Pass();
      if (ok ? stop->isSet() : stop->wait(pause)) break;
    }
  }
};

CRavendockSvr::CRavendockSvr(CmdServerOptions options) : options_(std::move(options)) {
  if (!options_.tasks) throw std::invalid_argument("command server without a task manager");
  if (!options_.users) options_.users = CmdPortUsers::FromConfig(ConfigIniPath(), uint32_t(::geteuid()));
  for (const std::string& problem : options_.users->problems()) kxlog()->warn("config.ini: {}", problem);
  // The deleter does nothing because the instance is not this server's to destroy.
  if (!options_.db) options_.db = std::shared_ptr<LocalGameDb>(&LocalGameDb::Instance(), [](LocalGameDb*) {});
  if (!options_.drives) options_.drives = [] { return platform::DriveMap::fromConfig(ConfigIniPath()); };
  // Manual reset, because the server thread and the deletion threads share the event and a single
  // set must reach them all.
  stop_ = std::make_shared<platform::Event>(platform::EventReset::Manual);
  GmDeleteThreads::Options d;
  d.stop = stop_;
  d.db = options_.db;
  d.notifier = options_.notifier;
  d.drives = options_.drives;
  d.folders.pollMs = options_.timing.folderPollMs;
  d.joinMs = options_.timing.deleteJoinMs;
  threads_ = std::make_unique<GmDeleteThreads>(std::move(d));
  GmCommandHandler::Parts parts{options_.tasks, options_.db, options_.notifier, threads_.get(), options_.gameDisks};
  loop_ = std::make_unique<Loop>(*this, std::move(parts));
  // Started last, as it uses everything built above. The lambda holds its own reference to the
  // event, independent of stop_.
  thread_ = platform::Thread([this, stop = stop_] { loop_->Run(stop); }, "kx-cmdserver");
}

CRavendockSvr::~CRavendockSvr() {
  Stop();
  // Done explicitly while all members still exist: the loop's destructor closes the clients and
  // writes clientCount_, which is declared after loop_ and would otherwise be destroyed before it.
  loop_.reset();
}

// The event is set before the wake, so the thread finds it set when its poll returns. Client
// sockets stay open until destruction. An empty stop_ marks the work as done, and the mutex makes
// a second caller wait for the first.
void CRavendockSvr::Stop() {
  std::lock_guard<std::mutex> hold(stopMutex_);
  if (!stop_) return;
  stop_->set();
  loop_->Wake();
  thread_.join();
  loop_->CloseListener();
  threads_->StopAll();
  stop_.reset();
}

}  // namespace kestrix
