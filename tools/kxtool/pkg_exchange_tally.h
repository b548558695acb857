// The package-server exchanges a one-shot kxtool command reports, one line each
// ("NAME status=S sql=..." or "NAME failed=T sql=..."), and the command's
// verdict: something was sent and every exchange went through with status 0.
// Also the "[--ip IP]" tail those commands take. Thread-safety: one tally per
// command run, used from the thread that runs the exchanges.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrix/common/net/pkg_commands.h"
#include "kestrix/common/net/pkg_exchange.h"

namespace kxtool {

struct PkgExchangeTally {
  size_t sent = 0, bad = 0;

  void operator()(const kestrix::PkgExchange &e) {
    const kestrix::PkgCommand *c = kestrix::FindPkgCommand(e.command);
    const std::string name =
        c ? std::string(c->name) : std::to_string(e.command);
    if (e.transport != 0)
      std::printf("%s failed=%d sql=%s\n", name.c_str(), e.transport,
                  e.sql.c_str());
    else
      std::printf("%s status=%u sql=%s\n", name.c_str(), e.status,
                  e.sql.c_str());
    ++sent;
    bad += e.transport != 0 || e.status != 0;
  }

  int exitCode() const {
    std::fflush(stdout);
    return sent > 0 && bad == 0 ? 0 : 1;
  }
};

// args = VERB [--ip IP]: false unless that is all; ip stays empty without --ip.
inline bool ParseVerbAndIp(const std::vector<std::string> &args,
                           const char *verb, std::string &ip) {
  if (args.empty() || args[0] != verb)
    return false;
  if (args.size() == 3 && args[1] == "--ip")
    ip = args[2];
  else if (args.size() != 1)
    return false;
  return true;
}

} // namespace kxtool
