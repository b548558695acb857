// fake-cloudmenu: runs the fake cloud game-menu server until SIGTERM or SIGINT.
//   fake-cloudmenu [--addr A] [--port P] [--port-file F] [--bport P] [--bport-file F] [--quiet]
//                  [--ack-state N] [--wrong-pkgid] [--status N] [--length N] [--close-after N]
//                  [--delay-ms N] [--partial N --pause-ms N] [--idle-drop-ms N] [--no-store]
// --port is the description port (dport); --bport, when given, opens a second listener on the
// same address for icon blocks and refreshes (0 picks a free port, written to --bport-file).
// Every listener answers every command. --length forges the replies' total length, --partial
// sends only N body bytes, then pauses --pause-ms before the rest.
// Prints "listening A:P" per port, one line per request ("game gid=.. pkgid=.. name=..",
// "icon name=.. offset=.. size=..", "refresh port=.."), "accept port=.. accepts=.. open=.." when
// a connection comes, and at the end "port P: accepts=N most-concurrent=M" per port.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "testing/fake-cloudmenu/fake_cloudmenu.h"
#include "testing/fakekit/fake_program.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fake-cloudmenu [--addr A] [--port P] [--port-file F] [--bport P] [--bport-file F] [--quiet] "
               "[--ack-state N] [--wrong-pkgid] [--status N] [--length N] [--close-after N] [--delay-ms N] "
               "[--partial N --pause-ms N] [--idle-drop-ms N] [--no-store]\n");
  return 2;
}

struct Seen {
  size_t descriptions = 0, blocks = 0, refreshes = 0, accepts = 0;
};

void printNew(const fakes::FakeCloudMenu& server, Seen& seen) {
  const auto d = server.descriptions();
  for (; seen.descriptions < d.size(); ++seen.descriptions) {
    const auto& g = d[seen.descriptions];
    std::printf("game port=%u gid=%u pkgid=%u name=%s path=%s\n", server.port(), g.gid, g.pkgid, g.gname.c_str(),
                g.downloadpath.c_str());
  }
  const auto b = server.iconBlocks();
  for (; seen.blocks < b.size(); ++seen.blocks)
    std::printf("icon port=%u name=%s offset=%llu size=%llu\n", server.port(), b[seen.blocks].name.c_str(),
                (unsigned long long)b[seen.blocks].offset, (unsigned long long)b[seen.blocks].size);
  for (const size_t r = server.refreshes(); seen.refreshes < r; ++seen.refreshes)
    std::printf("refresh port=%u\n", server.port());
  if (const size_t a = server.accepts(); a != seen.accepts) {
    seen.accepts = a;
    std::printf("accept port=%u accepts=%zu open=%zu\n", server.port(), a, server.open());
  }
}

}  // namespace

int main(int argc, char** argv) {
  fakekit::FakeOptions options;
  fakes::CloudMenuScript script;
  uint32_t idleDropMs = 0;
  bool withB = false;
  uint32_t bport = 0;
  std::string bportFile;
  const bool parsed = fakekit::parseFakeArguments(argc, argv, options, [&](const std::string& a, const auto& next) {
    if (a == "--wrong-pkgid") return script.wrongPkgid = true;
    if (a == "--no-store") {
      script.storeIcons = false;
      return true;
    }
    const char* v = next();
    if (!v) return false;
    if (a == "--bport-file") {
      bportFile = v;
      return true;
    }
    uint32_t n = 0;
    if (!fakekit::parseNumber(v, n)) return false;
    if (a == "--bport" && n <= 65535) {
      withB = true;
      bport = n;
    } else if (a == "--ack-state") script.ackState = n;
    else if (a == "--status") script.status = n;
    else if (a == "--length") script.declaredLength = n;
    else if (a == "--close-after") script.closeAfter = n;
    else if (a == "--delay-ms" && n <= 600000) script.delayMs = int(n);
    else if (a == "--partial") script.partialBody = n;
    else if (a == "--pause-ms" && n <= 600000) script.pauseMs = int(n);
    else if (a == "--idle-drop-ms" && n <= 600000) idleDropMs = n;
    else return false;
    return true;
  });
  if (!parsed) return usage();
  fakekit::stopOnSignals();
  try {
    std::vector<std::unique_ptr<fakes::FakeCloudMenu>> servers;
    servers.push_back(std::make_unique<fakes::FakeCloudMenu>(options.addr, options.port, script));
    if (withB) servers.push_back(std::make_unique<fakes::FakeCloudMenu>(options.addr, uint16_t(bport), script));
    for (auto& s : servers) {
      s->setIdleDropMs(int(idleDropMs));
      std::printf("listening %s:%u\n", options.addr.c_str(), s->port());
    }
    std::fflush(stdout);
    // The icon port first: a caller that sees the description port may read both.
    if (withB) fakekit::writePortFile(bportFile, servers[1]->port());
    fakekit::writePortFile(options.portFile, servers[0]->port());
    std::vector<Seen> seen(servers.size());
    while (!fakekit::stopRequested()) {
      servers[0]->waitForRequests(size_t(-1), 50);
      if (options.quiet) continue;
      for (size_t i = 0; i < servers.size(); ++i) printNew(*servers[i], seen[i]);
      std::fflush(stdout);
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      if (!options.quiet) printNew(*servers[i], seen[i]);
      std::printf("port %u: accepts=%zu most-concurrent=%zu\n", servers[i]->port(), servers[i]->accepts(),
                  servers[i]->maxConcurrent());
    }
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-cloudmenu: %s\n", e.what());
    return 1;
  }
  return 0;
}
