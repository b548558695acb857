/*
 * Gives the fake servers' programs a common argument walk, a stop flag set by signals and a port
 * file. The parser keeps the shared options and passes the rest to the program's callback, which
 * pulls values through the same index. The signal handler only sets a flag, so a program has to
 * poll stopRequested() in its main loop.
 */
#include "testing/fakekit/fake_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fakekit {
namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

bool parseFakeArguments(int argc, char** argv, FakeOptions& options,
                        const std::function<bool(const std::string& arg, const NextArgument& next)>& own) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Advances the loop's own i, so a value taken here or by own is not examined again as an
    // option.
    const NextArgument next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--quiet") {
      options.quiet = true;
    } else if (a == "--addr" || a == "--port" || a == "--port-file") {
      const char* v = next();
      if (!v) return false;
      if (a == "--addr") {
        options.addr = v;
      } else if (a == "--port-file") {
        options.portFile = v;
      } else {
        const unsigned long port = std::strtoul(v, nullptr, 10);
        if (port > 65535) return false;
        options.port = uint16_t(port);
      }
    } else if (!own(a, next)) {
      return false;
    }
  }
  return true;
}

bool parseNumber(const char* text, uint32_t& out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull || *text == '-') return false;
  out = uint32_t(v);
  return true;
}

void stopOnSignals() {
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
}

bool stopRequested() { return g_stop != 0; }

void writePortFile(const std::string& path, uint16_t port) {
  if (path.empty()) return;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename publishes it.
  std::ofstream(path + ".tmp") << port << "\n";
  std::rename((path + ".tmp").c_str(), path.c_str());
}

}  // namespace fakekit
