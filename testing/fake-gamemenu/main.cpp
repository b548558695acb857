// fake-gamemenu: runs the fake game-menu server until SIGTERM or SIGINT.
//   fake-gamemenu [--addr A] [--port P] [--port-file F] [--status N]
//                 [--mode reply|silent|close|reset] [--body-bytes N] [--declared-length N]
//                 [--pieces N,N,...] [--pause-ms N] [--quiet]
// Prints one line per received package: "pkg cmd=.. sub=.. ver=.. status=.. len=.. sql=..".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fakekit/fake_program.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: fake-gamemenu [--addr A] [--port P] [--port-file F] [--status N] "
               "[--mode reply|silent|close|reset] [--body-bytes N] [--declared-length N] "
               "[--pieces N,N,...] [--pause-ms N] [--quiet]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  fakekit::FakeOptions options;
  fakes::GameMenuScript script;
  const bool parsed = fakekit::parseFakeArguments(argc, argv, options, [&](const std::string& a, const auto& next) {
    const char* v = next();
    if (!v) return false;
    if (a == "--status") script.status = uint32_t(std::strtoul(v, nullptr, 10));
    else if (a == "--body-bytes") script.bodyBytes = uint32_t(std::strtoul(v, nullptr, 10));
    else if (a == "--declared-length") script.declaredLength = uint32_t(std::strtoul(v, nullptr, 10));
    else if (a == "--pause-ms") script.pauseMs = std::atoi(v);
    else if (a == "--pieces") {
      for (char* p = const_cast<char*>(v); *p;) {
        script.pieces.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) return false;
      }
    } else if (a == "--mode") {
      std::string m = v;
      if (m == "reply") script.mode = fakes::GameMenuMode::Reply;
      else if (m == "silent") script.mode = fakes::GameMenuMode::Silent;
      else if (m == "close") script.mode = fakes::GameMenuMode::Close;
      else if (m == "reset") script.mode = fakes::GameMenuMode::Reset;
      else return false;
    } else {
      return false;
    }
    return true;
  });
  if (!parsed) return usage();
  script.record = !options.quiet;
  fakekit::stopOnSignals();
  try {
    fakes::FakeGameMenu server(options.addr, options.port, script);
    fakekit::writePortFile(options.portFile, server.port());
    std::printf("listening %s:%u\n", options.addr.c_str(), server.port());
    std::fflush(stdout);
    size_t printed = 0;
    while (!fakekit::stopRequested()) {
      if (options.quiet) {
        server.waitForPackages(size_t(-1), 100);
        continue;
      }
      server.waitForPackages(printed + 1, 100);
      auto got = server.received();
      for (; printed < got.size(); ++printed) {
        const auto& p = got[printed];
        std::printf("pkg cmd=%u sub=%u ver=%u status=%u len=%u sql=%s\n", p.command, p.subCommand,
                    p.version, p.status, p.totalLength, p.sql.c_str());
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-gamemenu: %s\n", e.what());
    return 1;
  }
  return 0;
}
