// What the fake servers' programs share around their own options: --addr, --port, --port-file
// and --quiet, the stop on SIGTERM or SIGINT, and the port file a test waits for.
//
// parseFakeArguments(argc, argv, options, own) walks argv: the shared options land in `options`
// (--addr A, --port P with P at most 65535, --port-file F, --quiet); every other argument goes to
// own(arg, next), where next() yields the following argument or nullptr when none is left.
// own returns false for an argument it does not know or one short of its values. Returns false
// on any usage error.
// stopOnSignals() makes SIGTERM and SIGINT set the flag stopRequested() reads.
// writePortFile(path, port) writes "<port>\n" through a temporary file and a rename, so a test
// polling for the file never reads half a number; an empty path writes nothing.
// parseNumber(text, out) takes a whole unsigned number of at most 32 bits (decimal, or
// hexadecimal with 0x) and nothing else.
// Thread-safety: for a program's main thread; stopRequested() is also safe from a signal handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fakekit {

struct FakeOptions {
  std::string addr = "127.0.0.1";
  uint16_t port = 0;
  std::string portFile;
  bool quiet = false;
};

using NextArgument = std::function<const char*()>;
bool parseFakeArguments(int argc, char** argv, FakeOptions& options,
                        const std::function<bool(const std::string& arg, const NextArgument& next)>& own);

bool parseNumber(const char* text, uint32_t& out);

void stopOnSignals();
bool stopRequested();

void writePortFile(const std::string& path, uint16_t port);

}  // namespace fakekit
