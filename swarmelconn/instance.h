// One instance of the connection library: virtual connections between 48-bit node ids over
// real TCP sockets, with one epoll I/O thread that posts completions to the callers' ports.
//
// A virtual socket is the TCP socket's file descriptor (as int64). Every connection starts with
// the fixed handshake of handshake.h; the acceptor learns the connector's node id and virtual
// port from it and asks the listener's accept callback. Connections only go to nodes whose
// address was given with setPeerInfo (from a tracker's peer list or the fixed peers).
//
// Calls that fail return -1 (or an error code where noted) and leave their code in lastError()
// of the calling thread.
//
// What callers rely on:
//  - connectPeer completes through the port: VOverlapped.code = kind code (1; FORCE_KIND in
//    tests) and .socket = the socket, or code = error and socket -1: 1168 at once for an
//    unknown node, 10049 for a node without a usable address, 10061 when refused (by TCP, by
//    the accept callback, or no listener on the virtual port), 10060 on a connect or handshake
//    time-out, 10054 for a broken handshake, 995 when shutdown() cancels it.
//  - vrecv completes only with the asked length; shorter only at end of stream (code 0) or on
//    an error (code = Winsock error). vsend with an overlapped record completes when every
//    byte is sent; without one it blocks until then and returns the length (a socket that is
//    not ours, such as a tracker connection, is written directly). Operations on one socket
//    complete in the order they were started.
//  - closeSocket completes every pending receive and send with code 995 and the bytes moved.
//  - getSockName reports the port field 1 (callers read it as a rate multiplier).
//  - getPeerInfo of the own node is filled (addresses 1 and 2 = the advertised address,
//    word 2 = LOCAL_PORT) only once an address is known: ADVERTISE_ADDR, or the local address
//    given to setServer. Other nodes come from setPeerInfo.
//  - login sets state 2 at once, logoff 0. shutdown() closes the listener, cancels pending
//    connects (995) and refuses new connects and listens; cleanup() joins the I/O thread and
//    closes what is left without posting.
//  - The accept callback runs on the I/O thread without the instance's lock held; it may call
//    into the instance. An accepted connection is posted with the listener's key as a
//    heap AcceptedConnection (free it with freeAccepted).
//
// Thread-safety: every member may be called from any thread; the instance must outlive all calls
// on it, and the completion ports given to it must outlive the sockets bound to them.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/completion_port.h"
#include "swarmelconn/config.h"
#include "swarmelconn/vnet_types.h"

namespace swarmelconn {

uint32_t lastError();
void setLastError(uint32_t code);

class Instance {
 public:
  explicit Instance(const Config& config);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Starts the I/O thread. 0 or a Win32/Winsock code.
  uint32_t start();

  void setServer(uint32_t server, uint32_t local, uint32_t reserved, uint32_t clear);
  int login(const BuddyItem& item, const char* name, const char16_t* secret);
  uint32_t state() const;
  int logoff();

  int listen(uint16_t virtualPort, platform::CompletionPort* port, uintptr_t key, AcceptCallback callback,
             void* context);
  int connectPeer(uint64_t node, uint16_t virtualPort, uint32_t mode, platform::CompletionPort* port, uintptr_t key,
                  VOverlapped* overlapped);
  int ioBind(int64_t socket, platform::CompletionPort* port, uintptr_t key);
  int vrecv(int64_t socket, char* buffer, uint32_t length, VOverlapped* overlapped);
  int vsend(int64_t socket, const char* buffer, uint32_t length, VOverlapped* overlapped);
  int vsend(int64_t socket, const VBuf* buffers, uint32_t count, VOverlapped* overlapped);
  int getSockName(int64_t socket, sockaddr* name, socklen_t* length);
  int getPeerInfo(BuddyItemEx& item) const;
  int setPeerInfo(const BuddyItemEx& item);
  int closeSocket(int64_t socket);
  void shutdown();
  void cleanup();

  // The TCP port the listener is bound to (0 before listen); differs from LOCAL_PORT only when
  // LOCAL_PORT asks for an ephemeral port in tests.
  uint16_t boundPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

void freeAccepted(AcceptedConnection* record);

// Inside an accept callback: the connector's IPv4 address (network order), so a listener can
// hold one address to a share of its connections; 0 outside a callback or when unknown.
uint32_t acceptingPeerAddress();

}  // namespace swarmelconn
