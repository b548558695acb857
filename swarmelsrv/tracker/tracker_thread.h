// TrackerThread: keeps one tracker informed of the node's addresses and folders.
//
// Each pass (woken by a folder notification, else every trackerWakeMs): register the own address
// when it changed (logging on first when no server address is held), then announce: queued
// notifications in order (removals as type 5, completions as type 3 argument 1, fetches as type
// 3 argument 0 or, with the entry's peer-list flag, one id per type 4/8 whose reply names
// peers), then complete ids from their cursor in batches of 89, then fetched ids while the
// receive budget allows. The TCP connection lives for one pass. A pass that sent something
// draws the next announce delay (interval plus a random share of it); an idle pass may send
// the UDP statistics and updates the peak window. Datagrams of type 127 make the node log on
// again. At the end the goodbye datagram goes out.
//
// Linux form of the thread's waits: every wait polls its socket together with the inbox eventfd
// (tracker_inbox.h); a signal there drains the inbox into the notification queue, and wakeUp()
// clears the run flag and signals, so a stop ends any wait at once.
//
// A tracker that closes the connection instead of replying gives an empty reply (all zero,
// result 0; tracker_stream.h): a logon so answered is accepted with server address 0 and state
// flag 0, so the node registers and announces everything again; a removal or announcement so
// answered counts as done (a fetch with an empty peer list).
//
// Differences from a literal reading, on purpose:
//  - After such an empty reply the socket is closed, so the next message goes out after a new
//    logon on a new connection instead of into the connection the tracker hung up (where it
//    would be lost while its reply might read as empty again). A logon answered by a close thus
//    leaves no connection; a message that finds none logs on again, and fails with 10057 when
//    that logon too is answered by a close.
//  - Group and pair counts of a logon reply are checked against its body; a body whose counts
//    do not fit leaves ipx.ini alone (logged). ipx.ini is replaced atomically.
//  - Peers of a peer list are handed over for the id the node asked about.
//
// Thread-safety: the set's thread runs start/run/exit; insertComplete/insertFetching only before
// the thread starts, by its creator; wakeUp from any thread.
#pragma once

#include <netinet/in.h>

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "swarmelsrv/base/process_objects.h"
#include "swarmelsrv/tracker/tracker_context.h"
#include "swarmelsrv/tracker/tracker_inbox.h"
#include "swarmelsrv/tracker/tracker_stream.h"

namespace swarmelsrv {

class TrackerThread final : public TrackerThreadSet::Thread {
 public:
  TrackerThread(const TrackerEntry* entry, TrackerContext& context, std::shared_ptr<TrackerInbox> inbox);
  ~TrackerThread() override;

  void insertComplete(const ContentId& id);
  void insertFetching(const ContentId& id);

  bool start() override;
  void run() override;
  void exit() override;
  void wakeUp() override;

 private:
  struct Fetching {
    ContentId id;
    uint64_t count = 0;
  };

  void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  bool alerted();
  void drainInbox();
  TrackerStream stream() const;

  bool bindUdp();
  void handleDatagram();
  int registerNode();
  bool logon();
  void processLogonReply(uint32_t localAddress);
  void loginWithCredential();
  void logoffAndWait();
  bool waitLinkState(bool (*done)(uint32_t));
  void applyParameters();
  int exchange(uint16_t type, uint32_t argument, const uint8_t* body, size_t bodyBytes);
  void noteClosedReply(uint16_t type);
  int announce();
  int announceNotification(const TrackerNotification& n);
  uint16_t fetchType() const;
  void takePeerList(const ContentId& id);
  void sendStatistics();
  void updatePeaks(uint64_t now);
  bool sendDatagram(const std::vector<uint8_t>& message);
  void closeTcp();

  bool eraseComplete(const ContentId& id);
  bool eraseFetching(const ContentId& id);

  const TrackerEntry* const entry_;
  TrackerContext& ctx_;
  std::shared_ptr<TrackerInbox> inbox_;

  std::deque<TrackerNotification> queue_;
  std::vector<ContentId> complete_;
  std::vector<Fetching> fetching_;
  std::vector<uint32_t> seen_;

  OwnAddress snapshot_;
  uint32_t fetchCursor_ = 0;
  uint32_t completeCursor_ = 0;
  uint64_t intervalMs_ = 0;
  bool forced_ = false;
  TrackerRandom random_;

  int tcp_ = -1;
  int udp_ = -1;
  bool udpReceiving_ = false;
  sockaddr_in tracker_{};
  bool resolved_ = false;
  std::vector<uint8_t> message_;
  std::vector<uint8_t> reply_;
  std::vector<uint8_t> udpArea_;
  uint64_t peakStart_ = 0;
};

}  // namespace swarmelsrv
