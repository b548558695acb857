// fake-catalogue: runs the fake catalogue service until SIGTERM or SIGINT.
//   fake-catalogue [--addr A] [--port P] [--port-file F] [--version-reply TEXT]
//                  [--file PATH FILE]... [--text PATH TEXT]... [--status PATH CODE]...
//                  [--quiet]
// --file serves the bytes of FILE at PATH, --text a literal text, --status an empty body with the
// status CODE; --version-reply is --text /login/checkVersion TEXT. Prints one line per request:
// "req METHOD TARGET body=BODY" (unless --quiet).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/fake-catalogue/fake_catalogue.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: fake-catalogue [--addr A] [--port P] [--port-file F] [--version-reply TEXT] "
               "[--file PATH FILE]... [--text PATH TEXT]... [--status PATH CODE]... [--quiet]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1", portFile;
  unsigned long port = 0;
  bool quiet = false;
  std::vector<std::pair<std::string, fakes::CatalogueResponse>> routes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto has = [&](int n) { return i + n < argc; };
    if (a == "--quiet") {
      quiet = true;
    } else if (a == "--addr" && has(1)) {
      addr = argv[++i];
    } else if (a == "--port" && has(1)) {
      port = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--port-file" && has(1)) {
      portFile = argv[++i];
    } else if (a == "--version-reply" && has(1)) {
      routes.emplace_back("/login/checkVersion", fakes::textResponse(200, argv[++i]));
    } else if (a == "--text" && has(2)) {
      std::string path = argv[++i];
      routes.emplace_back(path, fakes::textResponse(200, argv[++i]));
    } else if (a == "--status" && has(2)) {
      std::string path = argv[++i];
      routes.emplace_back(path, fakes::textResponse(std::atoi(argv[++i]), ""));
    } else if (a == "--file" && has(2)) {
      std::string path = argv[++i];
      std::ifstream in(argv[++i], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "fake-catalogue: cannot read %s\n", argv[i]);
        return 1;
      }
      std::ostringstream bytes;
      bytes << in.rdbuf();
      routes.emplace_back(path, fakes::textResponse(200, bytes.str()));
    } else {
      return usage();
    }
  }
  if (port > 65535) return usage();
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  try {
    fakes::FakeCatalogue server(addr, uint16_t(port));
    for (auto& [path, res] : routes) server.route(path, std::move(res));
    if (!portFile.empty()) {
      std::ofstream(portFile + ".tmp") << server.port() << "\n";
      std::rename((portFile + ".tmp").c_str(), portFile.c_str());
    }
    std::printf("listening %s\n", server.baseUrl().c_str());
    std::fflush(stdout);
    size_t printed = 0;
    while (!g_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (quiet) continue;
      auto got = server.requests();
      for (; printed < got.size(); ++printed)
        std::printf("req %s %s body=%s\n", got[printed].method.c_str(), got[printed].target.c_str(),
                    got[printed].body.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-catalogue: %s\n", e.what());
    return 1;
  }
  return 0;
}
