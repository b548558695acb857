// fstool create DIR [--time T] [--rid N] [--threads N]: indexes a folder, writes its ".fpt" and
// ".tor" and prints its ContentId.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "enginecommon/md5.h"
#include "swarmelcore/create/torrent_creator.h"
#include "tools/cli/command_registry.h"
#include "tools/fstool/fail.h"

namespace {

bool parse_number(const std::string& text, uint64_t& out) {
  // The digit check comes first because strtoull alone would skip leading blanks and accept a
  // sign, turning "-1" into the largest value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would fail a
  // good number. 18446744073709551616, one above the maximum, sets ERANGE and is rejected.
  errno = 0;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

int runCreate(cli::Context&, const std::vector<std::string>& args) {
  swarmel::CreateRequest req;
  bool ok = !args.empty();
  // Options are read as name and value pairs, so a name at the end without a value fails the size
  // check. A repeated option keeps its last value.
  for (size_t i = 1; ok && i < args.size(); i += 2) {
    uint64_t value = 0;
    ok = i + 1 < args.size() && parse_number(args[i + 1], value);
    if (!ok) break;
    if (args[i] == "--time") req.time = value;
    else if (args[i] == "--rid") req.resource_id = value;
    else if (args[i] == "--threads" && value <= 1024) req.threads = static_cast<unsigned>(value);
    else ok = false;
  }
  // Missing DIR, an unknown name, a bad number and a --threads above 1024 all end here, before any
  // folder is touched.
  if (!ok) {
    std::fprintf(stderr, "usage: fstool create DIR [--time T] [--rid N] [--threads N]\n");
    return 2;
  }
  req.folder = args[0];
  fs_progress progress{};
  progress.callback = [](fs_progress*) { return 0; };
  uint8_t id[16];
  // id is unset until this succeeds, so it is printed only when rc is 0.
  const uint32_t rc = swarmel::create_torrent(req, id, &progress);
  if (rc != 0) return fstool::fail(req.folder, rc);
  std::printf("%s\n", md5_hex(id).c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("create", "create DIR [--time T] [--rid N] [--threads N]  index a folder, print its ContentId", runCreate);
