// Service commands: create, delete, start, stop, kill, query, config, list.
#include <algorithm>
#include <cstdio>

#include "tools/cli/cli_args.h"
#include "tools/svcctl/svcctl_common.h"

namespace {

using platform::ServiceHandle;

void printStatus(const std::string& name, const platform::ServiceStatus& s) {
  std::printf("%s %s pid %u exit %u\n", name.c_str(), platform::serviceStateName(s.currentState).c_str(),
              s.processId, s.win32ExitCode);
}

int usage(const char* line) {
  std::fprintf(stderr, "usage: svcctl [--root DIR] %s\n", line);
  return 2;
}

// Shared by the usage errors in runCreate and the command table, so the two texts cannot drift
// apart.
const char* kCreateUsage =
    "create NAME --bin COMMANDLINE [--display TEXT] [--start-type N] [--account NAME] [--depend NAME]... "
    "[--foreign [--state N]]";

// Collects the whole configuration before opening the manager, so a malformed command line never
// touches the service store.
int runCreate(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usage(kCreateUsage);
  platform::ServiceConfig c;
  c.name = args[0];
  // The display name defaults to the service name until --display replaces it.
  c.displayName = args[0];
  bool haveBin = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    // Tested before the check for a value because --foreign takes none and may be the last
    // argument. Every other option needs a following argument, so "create X --bin" ends in the
    // usage line.
    if (a == "--foreign") {
      c.foreign = true;
    } else if (!hasValue) {
      return usage(kCreateUsage);
    } else if (a == "--bin") {
      c.binaryPathName = args[++i];
      haveBin = true;
    } else if (a == "--display") {
      c.displayName = args[++i];
    } else if (a == "--account") {
      c.account = args[++i];
    } else if (a == "--depend") {
      // Each --depend adds one more name, while the other options keep their last value.
      c.dependencies.push_back(args[++i]);
    } else if (a == "--start-type") {
      if (!cli::parseU32("svcctl", args[++i], c.startType)) return 2;
    } else if (a == "--state") {
      if (!cli::parseU32("svcctl", args[++i], c.foreignState)) return 2;
    } else {
      return usage(kCreateUsage);
    }
  }
  // A command line is required for foreign services too.
  if (!haveBin) return usage(kCreateUsage);
  std::optional<platform::ServiceManager> scm;
  uint32_t rc = platform::ServiceManager::open(platform::kScManagerAllAccess, scm, svcctl::rootOf(ctx));
  // The manager is set only by a successful open, so it is used only while the code is 0; report
  // then handles the result of whichever step ran last.
  if (rc == 0) rc = scm->createService(c, platform::kServiceAllAccess, nullptr);
  return svcctl::report("create " + c.name, rc);
}

int runDelete(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("delete NAME");
  std::optional<ServiceHandle> h;
  if (!svcctl::openService(ctx, args[0], platform::kServiceDelete, h)) return 1;
  return svcctl::report("delete " + args[0], h->remove());
}

int runStart(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usage("start NAME [ARGS...]");
  std::optional<ServiceHandle> h;
  if (!svcctl::openService(ctx, args[0], platform::kServiceStart | platform::kServiceQueryStatus, h)) return 1;
  // Everything after the service name goes to the service as its start arguments: "start X a b"
  // passes a and b.
  return svcctl::report("start " + args[0], h->start({args.begin() + 1, args.end()}));
}

const char* kStopUsage = "stop NAME [--wait] [--timeout MS] [--force]";

// Without --wait: prints the state the service reports after the stop control. With --wait
// (what "net stop" does): waits for STOPPED; on time-out fails with 1053, or with --force ends the
// service by a hard stop.
int runStop(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usage(kStopUsage);
  bool wait = false, force = false;
  // Milliseconds; this bounds the wait for the stopped state and caps the control wait below.
  uint32_t timeoutMs = 30000;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--wait") {
      wait = true;
    } else if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--timeout" && i + 1 < args.size()) {
      if (!cli::parseU32("svcctl", args[++i], timeoutMs)) return 2;
    } else {
      return usage(kStopUsage);
    }
  }
  platform::ServiceTiming timing;
  // The control call should not outlast the caller's limit: with --timeout 100 its wait is at most
  // 100 ms, while a larger limit leaves the default in place. The timing has to be set before the
  // service is opened, since it is passed in there.
  timing.controlWaitMs = std::min(timing.controlWaitMs, timeoutMs);
  std::optional<ServiceHandle> h;
  if (!svcctl::openService(ctx, args[0], platform::kServiceStop | platform::kServiceQueryStatus, h, timing)) return 1;
  platform::ServiceStatus s;
  // Fills the status that is printed at the end when neither --wait nor --force is given.
  uint32_t rc = h->control(platform::kServiceControlStop, s);
  // These two codes mean that the service did not take the stop request, rather than that the
  // request could not be made. With --force they lead on to the wait and, if needed, the hard
  // stop; any other error ends the command.
  bool refused = rc == platform::kErrorServiceCannotAcceptCtrl || rc == platform::kErrorInvalidServiceControl;
  if (rc != 0 && !(force && refused)) return svcctl::report("stop " + args[0], rc);
  // --force implies waiting, so a service gets the full time-out to stop by itself before it is
  // ended.
  if (wait || force) {
    rc = h->waitForState(platform::kServiceStopped, timeoutMs, s);
    // A time-out is the one wait error handled further down; others mean that the state could not
    // be read, so no hard stop is tried on them.
    if (rc != 0 && rc != platform::kErrorServiceRequestTimeout) return svcctl::report("query " + args[0], rc);
    if (rc != 0) {
      if (!force) return svcctl::report("stop " + args[0], rc);
      std::fprintf(stderr, "svcctl: %s did not stop, ending it by force\n", args[0].c_str());
      // A service that is no longer active ended between the time-out and this call, which is the
      // wanted outcome and not an error.
      if ((rc = h->hardStop()) != 0 && rc != platform::kErrorServiceNotActive)
        return svcctl::report("kill " + args[0], rc);
      // The status still holds what the wait last saw, so it is read again to print the state
      // after the hard stop.
      if ((rc = h->queryStatus(s)) != 0) return svcctl::report("query " + args[0], rc);
    }
  }
  printStatus(h->name(), s);
  return 0;
}

int runKill(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("kill NAME");
  std::optional<ServiceHandle> h;
  // The handle is opened with the stop right and the query right, the same access that runStop
  // asks for.
  if (!svcctl::openService(ctx, args[0], platform::kServiceStop | platform::kServiceQueryStatus, h)) return 1;
  return svcctl::report("kill " + args[0], h->hardStop());
}

int runQuery(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("query NAME");
  std::optional<ServiceHandle> h;
  if (!svcctl::openService(ctx, args[0], platform::kServiceQueryStatus, h)) return 1;
  platform::ServiceStatus s;
  // The status is printed only after a successful query; a failure goes to stderr and exits with
  // 1.
  if (uint32_t rc = h->queryStatus(s)) return svcctl::report("query " + args[0], rc);
  printStatus(h->name(), s);
  return 0;
}

int runConfig(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("config NAME");
  std::optional<ServiceHandle> h;
  if (!svcctl::openService(ctx, args[0], platform::kServiceQueryConfig, h)) return 1;
  platform::ServiceConfig c;
  if (uint32_t rc = h->queryConfig(c)) return svcctl::report("config " + args[0], rc);
  std::printf("name: %s\ndisplay: %s\nbinary: %s\ntype: %u\nstart: %u\naccount: %s\n", c.name.c_str(),
              c.displayName.c_str(), c.binaryPathName.c_str(), c.serviceType, c.startType, c.account.c_str());
  for (const auto& d : c.dependencies) std::printf("dependency: %s\n", d.c_str());
  // The foreign and deletion lines appear only when they apply, so a reader of this output must
  // not count on a fixed number of lines.
  if (c.foreign) std::printf("foreign: state %u\n", c.foreignState);
  if (c.markedForDelete) std::printf("marked for deletion\n");
  return 0;
}

int runList(cli::Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty()) return usage("list");
  std::optional<platform::ServiceManager> scm;
  // Listing asks for the enumerate right besides connect, which is all that opening a single
  // service by name needs.
  uint32_t rc = platform::ServiceManager::open(platform::kScManagerConnect | platform::kScManagerEnumerateService, scm,
                                               svcctl::rootOf(ctx));
  std::vector<platform::ServiceEntry> entries;
  if (rc == 0) rc = scm->listServices(entries);
  if (rc != 0) return svcctl::report("list", rc);
  for (const auto& e : entries) {
    // Each entry carries its own status result, so one service whose status cannot be read shows
    // as UNREADABLE and the rest are still listed.
    std::string state = e.statusResult == 0 ? platform::serviceStateName(e.status.currentState) : "UNREADABLE";
    std::printf("%s %s pid %u%s %s\n", e.config.name.c_str(), state.c_str(), e.status.processId,
                e.config.foreign ? " foreign" : "", e.config.binaryPathName.c_str());
  }
  return 0;
}

}  // namespace

KX_CLI_COMMAND("create", kCreateUsage, runCreate);
KX_CLI_COMMAND("delete", "delete NAME", runDelete);
KX_CLI_COMMAND("start", "start NAME [ARGS...]", runStart);
KX_CLI_COMMAND("stop", kStopUsage, runStop);
KX_CLI_COMMAND("kill", "kill NAME   (hard stop of the recorded process and its group)", runKill);
KX_CLI_COMMAND("query", "query NAME", runQuery);
KX_CLI_COMMAND("config", "config NAME", runConfig);
KX_CLI_COMMAND("list", "list", runList);
