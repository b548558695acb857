// fake-tracker: runs the fake tracker until SIGTERM or SIGINT.
//   fake-tracker [--addr A] [--port P] [--port-file F] [--udp-port U] [--events FILE] [--quiet]
//                [--folders N] [--peers M] [--folder-counts A,B] [--reply-hex HEX] [--split]
//                [--silent | --close | --reset]
//                [--interval V] [--limits SEND,RECEIVE] [--mode M] [--version V] [--state-flag F]
//                [--logon-body HEX] [--refuse] [--close-after N] [--body-len N]
// Prints "listening ADDR:PORT udp UPORT", then one line per TCP request:
//   "request type=T node=N arg=A len=L bytes=HEX" (HEX: every byte received, header first).
// --events FILE appends one JSON line per TCP request and UDP datagram (see eventJson).
// Lines on stdin: "restart-notice NODE" sends a type-127 datagram to the node's UDP endpoint
// (answers "restart-notice sent NODE" or "restart-notice unknown NODE"); "refuse on|off".
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/fake-tracker/fake_tracker.h"
#include "testing/fakekit/fake_program.h"

namespace {

// Returns 2 so main can hand the result straight back as the exit status; failures after the
// arguments were accepted exit with 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: fake-tracker [--addr A] [--port P] [--port-file F] [--udp-port U] [--events FILE] "
               "[--folders N] [--peers M] [--folder-counts A,B] [--reply-hex HEX] [--split] "
               "[--silent|--close|--reset] [--interval V] [--limits S,R] [--mode M] [--version V] "
               "[--state-flag F] [--logon-body HEX] [--refuse] [--close-after N] [--body-len N] [--quiet]\n");
  return 2;
}

// Takes decimal text only if strtoull consumes all of it: "12x" stops at the x and fails, as does
// an empty string. errno is cleared first because strtoull sets it on overflow but never resets
// it. strtoull also accepts a minus sign and wraps, so "-1" would otherwise read as the largest
// 64-bit value. out is written only on success.
bool parseU64(const char* v, uint64_t max, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  unsigned long long x = std::strtoull(v, &end, 10);
  if (end == v || *end != '\0' || errno != 0 || x > max || v[0] == '-') return false;
  out = x;
  return true;
}
bool parseU32(const char* v, uint32_t& out) {
  uint64_t x;
  if (!parseU64(v, 0xFFFFFFFFu, x)) return false;
  out = uint32_t(x);
  return true;
}
// Splits at the first comma, so "200,300" gives 200 and 300, while in "1,2,3" the second half
// "2,3" fails to parse. a may already be stored when b turns out bad; the callers then reject the
// whole command line.
bool parsePair(const char* v, uint32_t& a, uint32_t& b) {
  std::string text = v;
  size_t comma = text.find(',');
  return comma != std::string::npos && parseU32(text.substr(0, comma).c_str(), a) &&
         parseU32(text.substr(comma + 1).c_str(), b);
}

// Takes one line without its newline. Answers go to stdout unflushed; main's loop flushes them at
// the end of the same pass.
void handleLine(fakes::FakeTracker& server, const std::string& line) {
  if (line.rfind("restart-notice ", 0) == 0) {
    uint64_t node;
    // 15 is the length of the prefix with its space. The limit is 48 bits, the width of a node id
    // in the message header.
    if (!parseU64(line.c_str() + 15, 0xFFFFFFFFFFFFull, node)) {
      std::printf("bad line: %s\n", line.c_str());
      return;
    }
    std::printf("restart-notice %s %llu\n", server.sendRestartNotice(node) ? "sent" : "unknown",
                static_cast<unsigned long long>(node));
  } else if (line == "refuse on" || line == "refuse off") {
    // The script is read, changed in one field and set back whole, so the settings from the
    // command line survive the switch.
    fakes::TrackerScript s = server.script();
    s.refuse = line == "refuse on";
    server.setScript(s);
    std::printf("%s\n", line.c_str());
  } else if (!line.empty()) {
    std::printf("bad line: %s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  fakekit::FakeOptions options;
  fakes::TrackerScript script;
  std::string eventsPath;
  uint32_t udpPort = 0;
  const bool parsed = fakekit::parseFakeArguments(argc, argv, options, [&](const std::string& a, const auto& next) {
    if (a == "--split") return script.split = true;
    // Unlike the bool assignments, assigning the enum yields no bool, so the comma operator
    // supplies the true that reports the option as known.
    if (a == "--silent") return script.mode = fakes::TrackerMode::Silent, true;
    if (a == "--close") return script.mode = fakes::TrackerMode::Close, true;
    if (a == "--reset") return script.mode = fakes::TrackerMode::Reset, true;
    if (a == "--refuse") return script.refuse = true;
    // next() consumes an argument, so the options without a value have to be matched above this
    // line. Every option below takes exactly one value.
    const char* v = next();
    if (!v) return false;
    if (a == "--folders") return parseU32(v, script.folders);
    if (a == "--peers") return parseU32(v, script.peers);
    if (a == "--folder-counts") return parsePair(v, script.folderFirst, script.folderSecond);
    if (a == "--reply-hex") {
      script.rawReply = fakes::parseHex(v);
      return script.rawReply.has_value();
    }
    if (a == "--interval") return parseU32(v, script.interval);
    if (a == "--limits") return parsePair(v, script.sendLimit, script.receiveLimit);
    if (a == "--mode") return parseU64(v, ~uint64_t{0}, script.limitMode);
    if (a == "--version") return parseU32(v, script.version);
    if (a == "--state-flag") {
      uint64_t f;
      if (!parseU64(v, 0xFFFF, f)) return false;
      script.stateFlag = uint16_t(f);
      return true;
    }
    if (a == "--logon-body") {
      auto body = fakes::parseHex(v);
      if (!body || body->size() > fakes::kFakeTrackerMaxBody) return false;
      script.logonBody = *body;
      return true;
    }
    if (a == "--close-after") {
      uint32_t n;
      // closeAfter is an int in which -1 means never, so the count is capped at the largest int
      // and cannot turn negative in the conversion.
      if (!parseU32(v, n) || n > 0x7FFFFFFF) return false;
      script.closeAfter = int(n);
      return true;
    }
    if (a == "--body-len") {
      uint32_t n;
      if (!parseU32(v, n) || n > (1u << 20)) return false;
      script.bodyLength = n;
      return true;
    }
    // Parsed as 32 bits and checked here because main narrows it to 16 later: 65536 would become
    // 0, which asks for an automatic choice.
    if (a == "--udp-port") return parseU32(v, udpPort) && udpPort <= 65535;
    if (a == "--events") return eventsPath = v, true;
    return false;
  });
  if (!parsed) return usage();
  // Installed before the server starts, so a signal during startup sets the flag and the loop
  // below ends at its first check.
  fakekit::stopOnSignals();
  try {
    fakes::FakeTracker server(options.addr, options.port, script, uint16_t(udpPort));
    FILE* events = nullptr;
    if (!eventsPath.empty() && !(events = std::fopen(eventsPath.c_str(), "a"))) {
      std::fprintf(stderr, "fake-tracker: cannot open %s\n", eventsPath.c_str());
      return 1;
    }
    // The constructor has already bound the port, so a test that sees the file can connect at
    // once, and port() gives the real number even when 0 was requested.
    fakekit::writePortFile(options.portFile, server.port());
    std::printf("listening %s:%u udp %u\n", options.addr.c_str(), server.port(), server.udpPort());
    std::fflush(stdout);
    // Both count entries already handled in the server's growing lists; each pass of the loop
    // writes only what lies beyond them.
    size_t printed = 0, logged = 0;
    bool stdinOpen = true;
    std::string pending;
    while (!fakekit::stopRequested()) {
      if (stdinOpen) {
        // This wait of up to 100 ms also paces the loop while stdin is open, so a stop request or
        // a new TCP request may be noticed that much later.
        pollfd p{0, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
          char buf[512];
          const ssize_t n = ::read(0, buf, sizeof buf);
          // At end of input poll would report stdin ready every time and the loop would spin, so
          // from here on it waits for events instead.
          if (n <= 0) {
            stdinOpen = false;
          } else {
            pending.append(buf, size_t(n));
            // A read may end in the middle of a line: after "refuse on\nref" the first command
            // runs and "ref" stays in pending until its newline arrives.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
              handleLine(server, pending.substr(0, nl));
              pending.erase(0, nl + 1);
            }
          }
        }
      } else {
        // Asks for one event more than were logged, so it returns early when something new arrives
        // and after 100 ms otherwise, which keeps the stop flag checked.
        server.waitForEvents(logged + 1, 100);
      }
      auto got = server.requests();
      for (; printed < got.size(); ++printed) {
        // Quiet mode skips the output but still advances printed.
        if (options.quiet) continue;
        const auto& r = got[printed];
        std::printf("request type=%u node=%llu arg=%u len=%u bytes=%s\n", r.type,
                    static_cast<unsigned long long>(r.nodeId), r.argument, r.bodyLength,
                    fakes::toHex(r.bytes).c_str());
      }
      auto evs = server.events();
      // logged advances even without an events file, because the wait above counts from it; if it
      // stood still, that wait would return at once after the first event.
      for (; logged < evs.size(); ++logged)
        if (events) std::fprintf(events, "%s\n", fakes::eventJson(evs[logged]).c_str());
      if (events) std::fflush(events);
      std::fflush(stdout);
    }
    if (events) std::fclose(events);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-tracker: %s\n", e.what());
    return 1;
  }
  return 0;
}
