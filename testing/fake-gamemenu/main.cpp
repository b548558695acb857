// fake-gamemenu: runs the fake game-menu server until SIGTERM or SIGINT.
//   fake-gamemenu [--addr A] [--port P] [--port-file F] [--status N]
//                 [--mode reply|silent|close|reset] [--body-bytes N] [--declared-length N]
//                 [--pieces N,N,...] [--pause-ms N] [--quiet]
// Prints one line per received package: "pkg cmd=.. sub=.. ver=.. status=.. len=.. sql=..".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "testing/fake-gamemenu/fake_gamemenu.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: fake-gamemenu [--addr A] [--port P] [--port-file F] [--status N] "
               "[--mode reply|silent|close|reset] [--body-bytes N] [--declared-length N] "
               "[--pieces N,N,...] [--pause-ms N] [--quiet]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1", portFile;
  unsigned long port = 0;
  bool quiet = false;
  fakes::GameMenuScript script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--quiet") {
      quiet = true;
      continue;
    }
    if (!(v = value())) return usage();
    if (a == "--addr") addr = v;
    else if (a == "--port") port = std::strtoul(v, nullptr, 10);
    else if (a == "--port-file") portFile = v;
    else if (a == "--status") script.status = uint32_t(std::strtoul(v, nullptr, 10));
    else if (a == "--body-bytes") script.bodyBytes = uint32_t(std::strtoul(v, nullptr, 10));
    else if (a == "--declared-length") script.declaredLength = uint32_t(std::strtoul(v, nullptr, 10));
    else if (a == "--pause-ms") script.pauseMs = std::atoi(v);
    else if (a == "--pieces") {
      for (char* p = const_cast<char*>(v); *p;) {
        script.pieces.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) return usage();
      }
    } else if (a == "--mode") {
      std::string m = v;
      if (m == "reply") script.mode = fakes::GameMenuMode::Reply;
      else if (m == "silent") script.mode = fakes::GameMenuMode::Silent;
      else if (m == "close") script.mode = fakes::GameMenuMode::Close;
      else if (m == "reset") script.mode = fakes::GameMenuMode::Reset;
      else return usage();
    } else {
      return usage();
    }
  }
  if (port > 65535) return usage();
  script.record = !quiet;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  try {
    fakes::FakeGameMenu server(addr, uint16_t(port), script);
    if (!portFile.empty()) {
      std::ofstream(portFile + ".tmp") << server.port() << "\n";
      std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    }
    std::printf("listening %s:%u\n", addr.c_str(), server.port());
    std::fflush(stdout);
    size_t printed = 0;
    while (!g_stop) {
      if (quiet) {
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
