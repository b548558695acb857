// fake-catalogue: runs the fake catalogue service until SIGTERM or SIGINT.
//   fake-catalogue [--addr A] [--port P] [--port-file F] [--version-reply TEXT]
//                  [--file PATH FILE]... [--text PATH TEXT]... [--status PATH CODE]...
//                  [--quiet]
// --file serves the bytes of FILE at PATH, --text a literal text, --status an empty body with the
// status CODE; --version-reply is --text /login/checkVersion TEXT. Prints one line per request:
// "req METHOD TARGET body=BODY" (unless --quiet).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake-catalogue/fake_catalogue.h"
#include "testing/fakekit/fake_program.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: fake-catalogue [--addr A] [--port P] [--port-file F] [--version-reply TEXT] "
               "[--file PATH FILE]... [--text PATH TEXT]... [--status PATH CODE]... [--quiet]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  fakekit::FakeOptions options;
  std::vector<std::pair<std::string, fakes::CatalogueResponse>> routes;
  // Files are read once the arguments are known good; each fills the route at its index.
  std::vector<std::pair<size_t, std::string>> files;
  const bool parsed = fakekit::parseFakeArguments(argc, argv, options, [&](const std::string& a, const auto& next) {
    const char* path = next();
    if (!path) return false;
    if (a == "--version-reply") {
      routes.emplace_back("/login/checkVersion", fakes::textResponse(200, path));
      return true;
    }
    const char* value = next();
    if (!value) return false;
    if (a == "--text") {
      routes.emplace_back(path, fakes::textResponse(200, value));
    } else if (a == "--status") {
      routes.emplace_back(path, fakes::textResponse(std::atoi(value), ""));
    } else if (a == "--file") {
      files.emplace_back(routes.size(), value);
      routes.emplace_back(path, fakes::textResponse(200, ""));
    } else {
      return false;
    }
    return true;
  });
  if (!parsed) return usage();
  for (const auto& [index, file] : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "fake-catalogue: cannot read %s\n", file.c_str());
      return 1;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    routes[index].second = fakes::textResponse(200, bytes.str());
  }
  fakekit::stopOnSignals();
  try {
    fakes::FakeCatalogue server(options.addr, options.port);
    for (auto& [path, res] : routes) server.route(path, std::move(res));
    fakekit::writePortFile(options.portFile, server.port());
    std::printf("listening %s\n", server.baseUrl().c_str());
    std::fflush(stdout);
    size_t printed = 0;
    while (!fakekit::stopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (options.quiet) continue;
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
