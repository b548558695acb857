// fake-gamemenu: runs the fake game-menu server until SIGTERM or SIGINT.
//   fake-gamemenu [--addr A] [--port P] [--port-file F] [--status N]
//                 [--mode reply|silent|close|reset] [--body-bytes N] [--body-hex HEX] [--declared-length N]
//                 [--pieces N,N,...] [--pause-ms N] [--quiet]
//                 [--sql SCHEMA.sql [--db FILE]] [--status-for CMD=N]... [--delay-ms N]
//                 [--idle-drop-ms N] [--click-time GID=T]...
// --sql answers the database commands from SQLite (an in-memory database, or FILE, created
// from SCHEMA.sql when it has no table yet); --status-for answers command CMD (decimal or 0x..)
// with a header of status N instead; --body-hex replies with these bytes behind the header;
// --delay-ms waits before every reply; --idle-drop-ms closes
// a connection that sends nothing for that long; --click-time answers the last-click-time command
// (32) with time T for GID.
// Prints one line per received package: "pkg conn=.. cmd=.. sub=.. ver=.. status=.. len=.. sql=..",
// followed by " error=.." when the SQL backend refused the statement,
// and "accept conn=.. concurrent=.." / "close conn=.. concurrent=.. packages=.." per connection;
// --quiet keeps no packages and prints only the connection lines.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "testing/fake-gamemenu/fake_gamemenu.h"
#include "testing/fakekit/fake_program.h"

namespace {
int usage() {
  std::fprintf(stderr,
               "usage: fake-gamemenu [--addr A] [--port P] [--port-file F] [--status N] "
               "[--mode reply|silent|close|reset] [--body-bytes N] [--body-hex HEX] [--declared-length N] "
               "[--pieces N,N,...] [--pause-ms N] [--quiet] [--sql SCHEMA.sql [--db FILE]] "
               "[--status-for CMD=N]... [--delay-ms N] [--idle-drop-ms N] [--click-time GID=T]...\n");
  return 2;
}

void printEvents(const fakes::FakeGameMenu& server, size_t& printed) {
  const auto events = server.connectionEvents();
  for (; printed < events.size(); ++printed) {
    const auto& e = events[printed];
    if (e.kind == fakes::ConnectionEvent::Accept)
      std::printf("accept conn=%llu concurrent=%zu\n", (unsigned long long)e.id, e.concurrent);
    else
      std::printf("close conn=%llu concurrent=%zu packages=%zu\n", (unsigned long long)e.id, e.concurrent,
                  e.packages);
  }
}
}  // namespace

int main(int argc, char** argv) {
  fakekit::FakeOptions options;
  fakes::GameMenuScript script;
  std::string schemaFile, dbFile;
  uint32_t idleDropMs = 0;
  std::map<uint32_t, uint32_t> clickTimes;
  const bool parsed = fakekit::parseFakeArguments(argc, argv, options, [&](const std::string& a, const auto& next) {
    const char* v = next();
    if (!v) return false;
    uint32_t n = 0;
    if (a == "--sql") schemaFile = v;
    else if (a == "--db") dbFile = v;
    else if (a == "--mode") {
      std::string m = v;
      if (m == "reply") script.mode = fakes::GameMenuMode::Reply;
      else if (m == "silent") script.mode = fakes::GameMenuMode::Silent;
      else if (m == "close") script.mode = fakes::GameMenuMode::Close;
      else if (m == "reset") script.mode = fakes::GameMenuMode::Reset;
      else return false;
    } else if (a == "--body-hex") {
      std::vector<uint8_t> bytes;
      const std::string hex = v;
      if (hex.size() % 2 != 0) return false;
      for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        bytes.push_back(uint8_t(b));
      }
      script.body = std::move(bytes);
    } else if (a == "--pieces") {
      for (char* p = const_cast<char*>(v); *p;) {
        script.pieces.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) return false;
      }
    } else if (a == "--status-for" || a == "--click-time") {
      std::string pair = v;
      const size_t eq = pair.find('=');
      uint32_t key = 0;
      if (eq == std::string::npos || !fakekit::parseNumber(pair.substr(0, eq).c_str(), key) ||
          !fakekit::parseNumber(pair.c_str() + eq + 1, n))
        return false;
      (a == "--status-for" ? script.statusFor : clickTimes)[key] = n;
    } else {
      if (!fakekit::parseNumber(v, n)) return false;
      if (a == "--status") script.status = n;
      else if (a == "--body-bytes") script.bodyBytes = n;
      else if (a == "--declared-length") script.declaredLength = n;
      else if (a == "--pause-ms" && n <= 60000) script.pauseMs = int(n);
      else if (a == "--delay-ms" && n <= 600000) script.delayMs = int(n);
      else if (a == "--idle-drop-ms" && n <= 600000) idleDropMs = n;
      else return false;
    }
    return true;
  });
  if (!parsed || (!dbFile.empty() && schemaFile.empty())) return usage();
  script.record = !options.quiet;
  fakekit::stopOnSignals();
  try {
    std::shared_ptr<fakes::SqlBackend> sql;
    if (!schemaFile.empty()) {
      std::ifstream in(schemaFile, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "fake-gamemenu: cannot read %s\n", schemaFile.c_str());
        return 1;
      }
      std::ostringstream text;
      text << in.rdbuf();
      sql = std::make_shared<fakes::SqlBackend>(text.str(), dbFile);
    }
    fakes::FakeGameMenu server(options.addr, options.port, script);
    server.setSqlBackend(sql);
    server.setIdleDropMs(int(idleDropMs));
    server.setClickTimes(clickTimes);
    fakekit::writePortFile(options.portFile, server.port());
    std::printf("listening %s:%u\n", options.addr.c_str(), server.port());
    std::fflush(stdout);
    size_t printed = 0, events = 0;
    while (!fakekit::stopRequested()) {
      if (options.quiet) {
        server.waitForPackages(size_t(-1), 100);
        printEvents(server, events);
        std::fflush(stdout);
        continue;
      }
      server.waitForPackages(printed + 1, 100);
      printEvents(server, events);
      auto got = server.received();
      for (; printed < got.size(); ++printed) {
        const auto& p = got[printed];
        std::printf("pkg conn=%llu cmd=%u sub=%u ver=%u status=%u len=%u sql=%s%s%s\n",
                    (unsigned long long)p.connection, p.command, p.subCommand, p.version, p.status,
                    p.totalLength, p.sql.c_str(), p.sqlError.empty() ? "" : " error=", p.sqlError.c_str());
      }
      printEvents(server, events);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-gamemenu: %s\n", e.what());
    return 1;
  }
  return 0;
}
