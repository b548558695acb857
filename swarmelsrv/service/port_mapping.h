// The port-mapping test behind IFolderManager::TestPortMapping: does the connection library
// report a usable own address, and if not, which port should it listen on.
//
// Contract of runPortMappingTest(link, vnetIni, port, text):
//  1. link.ownAddress filled with address 2 in 1..0xFFFFFFFE, word 2 in 1..0xFFFE and address 1
//     equal to address 2: 0, "portmapping ok.".
//  2. Otherwise S = [NET] supernode of vnetIni (default 0) and P = port as unsigned:
//     - P is 0, 0xFFFF or 65,536 or more: when S lies in 1..0xFFFE: for P = 0xFFFFFFFF the link
//       logs off and on again; 1234 "portmapping not unreachable."; else 642 "portmapping not
//       set.".
//     - P equals S: 1234 "portmapping not unreachable.".
//     - else: the link logs off; [NET] local_port and supernode become P through the profile
//       layer (every other key, comment and the file's encoding stay); the link logs on again;
//       642 "portmapping not set.". A failed write returns its Win32 code (logged) with the
//       same text.
//  The text goes into `text`, a block of at least 640 characters, its length prefix set.
//
// PortMapLink is the connection library as the test sees it; VnetPortMapLink is the process's
// instance (vnet.h): the own record of node id `node`, log-off waiting for state 0 and log-on
// waiting while the state reads 1 (polled every pollMs, at most waitMs each).
//
// Thread-safety: runPortMappingTest from any thread; concurrent tests of one install race on
// vnet.ini as the profile layer allows (each write is whole).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/bstr.h"
#include "swarmelconn/vnet_types.h"

namespace swarmelsrv {

inline constexpr uint32_t kPortMappingOk = 0;
inline constexpr uint32_t kPortMappingUnreachable = 1234;
inline constexpr uint32_t kPortMappingNotSet = 642;
inline constexpr uint32_t kPortMappingTextChars = 640;

class PortMapLink {
 public:
  virtual ~PortMapLink() = default;
  // true when the own record was filled.
  virtual bool ownAddress(swarmelconn::AddressBlock& out) = 0;
  virtual void logoff() = 0;
  virtual void login() = 0;
};

class VnetPortMapLink final : public PortMapLink {
 public:
  // login: the engine's log-on with credential; empty: a log-on with the own record alone.
  VnetPortMapLink(std::function<uint64_t()> node, std::function<void()> login = {}, uint32_t pollMs = 100,
                  uint32_t waitMs = 30000)
      : node_(std::move(node)), login_(std::move(login)), pollMs_(pollMs), waitMs_(waitMs) {}
  bool ownAddress(swarmelconn::AddressBlock& out) override;
  void logoff() override;
  void login() override;

 private:
  bool waitState(bool (*done)(uint32_t));

  std::function<uint64_t()> node_;
  std::function<void()> login_;
  uint32_t pollMs_, waitMs_;
};

uint32_t runPortMappingTest(PortMapLink& link, const std::string& vnetIni, int32_t port, platform::Bstr text);

}  // namespace swarmelsrv
