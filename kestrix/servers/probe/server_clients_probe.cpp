// The real clients of the café's servers in the shutdown probe: the holder of the diskless
// server's and the game-menu manager's clients ("diskless") and the game-DB client ("r7625").
// The download tasks' thread uses them (and may be the first to), as download tasks do when
// they announce games; nothing listens on their ports, so every statement fails at once.
#include <atomic>
#include <string>

#include "kestrix/catalogue/probe/probe_objects.h"
#include "kestrix/servers/diskless/diskless_servers.h"
#include "kestrix/servers/r7625/cdb_mgr.h"

namespace {

std::atomic<unsigned> gUses{0};
constexpr unsigned kStatementEvery = 50;

const bool gDiskless = kestrix_probe::AddProbeObject(
    {"diskless", "DisklessServers", kestrix::ShutdownStage::ServerClients, [] { kestrix::DisklessServers::Instance(); },
     [] {
       auto mgr = kestrix::DisklessServers::Instance().gameMgr();
       if (mgr && ++gUses % kStatementEvery == 0) mgr->UpdateDownPath(8006, u"D:\\mydepot\\8006\\");
     }});

const bool gR7625 = kestrix_probe::AddProbeObject(
    {"r7625", "CDBmgr", kestrix::ShutdownStage::ServerClients, [] { kestrix::CDBmgr::Instance(); },
     [] {
       kestrix::CDBmgr& client = kestrix::CDBmgr::Instance();
       if (++gUses % kStatementEvery == 1) client.QueueStatement("SELECT AID FROM tPcArea");
     }});

}  // namespace
