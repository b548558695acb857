// svcctl: manages the services and registrations of one service store from the command line;
// stands in for "net stop" (stop --wait) and "sc delete" (delete).
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "tools/cli/cli_main.h"

int main(int argc, char** argv) {
  // Output of the commands goes to stdout; the library's log lines must not mix into it.
  spdlog::set_default_logger(spdlog::stderr_color_mt("svcctl"));
  return cli::runMain("svcctl", argc, argv);
}
