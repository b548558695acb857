// fake-tracker: runs the fake tracker until SIGTERM or SIGINT.
//   fake-tracker [--addr A] [--port P] [--port-file F] [--folders N] [--peers M]
//                [--folder-counts A,B] [--reply-hex HEX] [--split] [--silent | --close | --reset]
//                [--quiet]
// Prints "listening ADDR:PORT", then one line per request:
//   "request type=T node=N arg=A len=L bytes=HEX" (HEX: every byte received, header first).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/fake-tracker/fake_tracker.h"
#include "testing/fakekit/fake_program.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: fake-tracker [--addr A] [--port P] [--port-file F] [--folders N] [--peers M] "
               "[--folder-counts A,B] [--reply-hex HEX] [--split] [--silent|--close|--reset] [--quiet]\n");
  return 2;
}

bool parseU32(const char* v, uint32_t& out) {
  char* end = nullptr;
  unsigned long x = std::strtoul(v, &end, 10);
  if (end == v || *end != '\0' || x > 0xFFFFFFFFul) return false;
  out = uint32_t(x);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fakekit::FakeOptions options;
  fakes::TrackerScript script;
  const bool parsed = fakekit::parseFakeArguments(argc, argv, options, [&](const std::string& a, const auto& next) {
    if (a == "--split") return script.split = true;
    if (a == "--silent") return script.mode = fakes::TrackerMode::Silent, true;
    if (a == "--close") return script.mode = fakes::TrackerMode::Close, true;
    if (a == "--reset") return script.mode = fakes::TrackerMode::Reset, true;
    const char* v = next();
    if (!v) return false;
    if (a == "--folders") return parseU32(v, script.folders);
    if (a == "--peers") return parseU32(v, script.peers);
    if (a == "--folder-counts") {
      std::string text = v;
      size_t comma = text.find(',');
      return comma != std::string::npos && parseU32(text.substr(0, comma).c_str(), script.folderFirst) &&
             parseU32(text.substr(comma + 1).c_str(), script.folderSecond);
    }
    if (a == "--reply-hex") {
      script.rawReply = fakes::parseHex(v);
      return script.rawReply.has_value();
    }
    return false;
  });
  if (!parsed) return usage();
  fakekit::stopOnSignals();
  try {
    fakes::FakeTracker server(options.addr, options.port, script);
    fakekit::writePortFile(options.portFile, server.port());
    std::printf("listening %s:%u\n", options.addr.c_str(), server.port());
    std::fflush(stdout);
    size_t printed = 0;
    while (!fakekit::stopRequested()) {
      server.waitForRequests(printed + 1, 100);
      auto got = server.requests();
      for (; printed < got.size(); ++printed) {
        if (options.quiet) continue;
        const auto& r = got[printed];
        std::printf("request type=%u node=%llu arg=%u len=%u bytes=%s\n", r.type,
                    static_cast<unsigned long long>(r.nodeId), r.argument, r.bodyLength,
                    fakes::toHex(r.bytes).c_str());
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-tracker: %s\n", e.what());
    return 1;
  }
  return 0;
}
