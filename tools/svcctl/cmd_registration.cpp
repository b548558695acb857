// Registration commands: reg-class, reg-appid, unreg-class, unreg-appid, regs.
#include <cstdio>

#include "platform/registration_store.h"
#include "tools/svcctl/svcctl_common.h"

namespace {

// Returns 2, the status for a malformed command line, so that callers can return the call
// directly; operations that fail exit with 1 through report.
int usage(const char* line) {
  std::fprintf(stderr, "usage: svcctl [--root DIR] %s\n", line);
  return 2;
}

// Accepts exactly two arguments, or four with --appid in third place; three arguments, or the
// option placed first, give the usage line.
int runRegClass(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--appid"))
    return usage("reg-class CLSID COMMANDLINE [--appid APPID]");
  platform::RegistrationStore reg(svcctl::rootOf(ctx));
  // Without --appid an empty string is passed as the application id.
  return svcctl::report("reg-class " + args[0], reg.registerClass(args[0], args[1], args.size() == 4 ? args[3] : ""));
}

int runRegAppId(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1 && !(args.size() == 3 && args[1] == "--service"))
    return usage("reg-appid APPID [--service NAME]");
  platform::RegistrationStore reg(svcctl::rootOf(ctx));
  // Left unset when --service is absent, so the store can tell no service from an empty name.
  std::optional<std::string> svc;
  if (args.size() == 3) svc = args[2];
  return svcctl::report("reg-appid " + args[0], reg.registerAppId(args[0], svc));
}

int runUnregClass(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("unreg-class CLSID");
  // The store object is a temporary that lives until the end of this statement, long enough for
  // the result code to be reported.
  return svcctl::report("unreg-class " + args[0], platform::RegistrationStore(svcctl::rootOf(ctx)).unregisterClass(args[0]));
}

int runUnregAppId(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("unreg-appid APPID");
  return svcctl::report("unreg-appid " + args[0], platform::RegistrationStore(svcctl::rootOf(ctx)).unregisterAppId(args[0]));
}

// Lists the ids first and then reads each one, classes before application ids. The exit status is
// 0 even if some entries could not be read.
int runRegs(cli::Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty()) return usage("regs");
  platform::RegistrationStore reg(svcctl::rootOf(ctx));
  for (const auto& clsid : reg.listClasses()) {
    platform::ClassRegistration c;
    // An entry whose read fails, for instance because it was removed after the listing, is left
    // out without a message.
    if (reg.readClass(clsid, c) == 0)
      std::printf("clsid %s LocalServer=%s AppID=%s\n", clsid.c_str(), c.localServer.c_str(), c.appId.c_str());
  }
  for (const auto& appId : reg.listAppIds()) {
    platform::AppIdRegistration a;
    // The LocalService part is printed only when the optional holds a value; otherwise both
    // trailing strings are empty and the line ends after the id.
    if (reg.readAppId(appId, a) == 0)
      std::printf("appid %s%s%s\n", appId.c_str(), a.localService ? " LocalService=" : "",
                  a.localService ? a.localService->c_str() : "");
  }
  return 0;
}

}  // namespace

KX_CLI_COMMAND("reg-class", "reg-class CLSID COMMANDLINE [--appid APPID]", runRegClass);
KX_CLI_COMMAND("reg-appid", "reg-appid APPID [--service NAME]", runRegAppId);
KX_CLI_COMMAND("unreg-class", "unreg-class CLSID", runUnregClass);
KX_CLI_COMMAND("unreg-appid", "unreg-appid APPID", runUnregAppId);
KX_CLI_COMMAND("regs", "regs   (list the registrations)", runRegs);
