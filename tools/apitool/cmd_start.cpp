// Start commands: init (corvane_initialize_ex, optionally corvane_uninitialize after it) and
// set-account (corvane_SetAccountId).
#include <cstdio>

#include "tools/apitool/api_library.h"
#include "tools/cli/cli_args.h"

namespace {

const char* kInitUsage = "init ACCOUNT [--no-upload N] [--uninit]";

int usage(const char* line) {
  std::fprintf(stderr, "usage: apitool [--lib FILE] %s\n", line);
  return 2;
}

// Handles the whole command line before the library is loaded, so a malformed argument ends with
// status 2 and no library call. Status 1 from here means the library did not load; after that the
// exit status is what report gives for the initialise call.
int runInit(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return usage(kInitUsage);
  uint32_t account = 0, noUpload = 0;
  bool uninit = false;
  if (!cli::parseU32("apitool", args[0], account)) return 2;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--uninit") {
      uninit = true;
    } else if (args[i] == "--no-upload" && i + 1 < args.size()) {
      // The ++i steps over the value, so the loop does not go on to read it as an option. A
      // --no-upload in last place has no value and falls through to the usage branch.
      if (!cli::parseU32("apitool", args[++i], noUpload)) return 2;
    } else {
      return usage(kInitUsage);
    }
  }
  const apitool::ApiLibrary* api = apitool::load(ctx);
  if (api == nullptr) return 1;
  int status = apitool::report("corvane_initialize_ex", api->initialize_ex(account, static_cast<int>(noUpload)));
  // The result is printed only: status was fixed by the initialise call and this one does not
  // change it.
  if (uninit) apitool::report("corvane_uninitialize", api->uninitialize());
  return status;
}

// The text goes to the library as the bytes given on the command line, without the UTF-16
// conversion the crack command does.
int runSetAccount(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("set-account TEXT");
  const apitool::ApiLibrary* api = apitool::load(ctx);
  if (api == nullptr) return 1;
  return apitool::report("corvane_SetAccountId", api->set_account_id(args[0].c_str()));
}

}  // namespace

// The macro builds the variable's name from __LINE__, so each registration in a file needs a line
// of its own.
KX_CLI_COMMAND("init", kInitUsage, runInit);
KX_CLI_COMMAND("set-account", "set-account TEXT", runSetAccount);
