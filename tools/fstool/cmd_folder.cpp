// fstool commit DIR [--digest] | import DIR | prune DIR: the folder exports that seal an
// update, read a folder's totals, and delete what its image does not list.
#include <cinttypes>
#include <cstdio>

#include "enginecommon/md5.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "tools/cli/command_registry.h"
#include "tools/fstool/fail.h"

namespace {

// Prints a new line per call, so a long run leaves a log of its progress instead of one line
// rewritten in place.
int print_progress(fs_progress* p) {
  std::printf("progress status=%d files=%u/%u bytes=%" PRIu64 "/%" PRIu64 "\n", p->status, p->items_done,
              p->items_total, p->bytes_done, p->bytes_total);
  return 0;
}

// Turns a library code into the exit status: 0 stays 0, while any other code is printed with the
// folder's name and becomes 1.
int report(const std::string& dir, uint32_t rc) { return rc == 0 ? 0 : fstool::fail(dir, rc); }

int runCommit(cli::Context&, const std::vector<std::string>& args) {
  // The flag counts only as the second argument: "--digest DIR" has two arguments but leaves
  // digest false, so it ends in the usage text with status 2.
  const bool digest = args.size() == 2 && args[1] == "--digest";
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !digest)) {
    std::fprintf(stderr, "usage: fstool commit DIR [--digest]\n");
    return 2;
  }
  fs_progress progress{};
  progress.callback = print_progress;
  uint8_t id[16];
  uint32_t rc = fs_CommitUpdate(args[0].c_str(), 0, digest ? id : nullptr, &progress);
  // id is not initialised above, so it may be read only when it was passed in and the call
  // succeeded; without --digest the call got a null pointer instead.
  if (rc == 0 && digest) std::printf("content_id %s\n", md5_hex(id).c_str());
  return report(args[0], rc);
}

int runImport(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: fstool import DIR\n");
    return 2;
  }
  uint8_t id[16];
  uint64_t totals[2];
  uint32_t rc = fs_import_folder(args[0].c_str(), id, totals);
  // id and totals start out uninitialised too, hence nothing is printed from them after a failure.
  if (rc == 0)
    std::printf("content_id %s\ntotal_bytes %" PRIu64 "\npresent_bytes %" PRIu64 "\n", md5_hex(id).c_str(), totals[0],
                totals[1]);
  return report(args[0], rc);
}

int runPrune(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: fstool prune DIR\n");
    return 2;
  }
  fs_progress progress{};
  progress.callback = print_progress;
  return report(args[0], fs_DeleteObsoleteFiles(args[0].c_str(), &progress));
}

}  // namespace

KX_CLI_COMMAND("commit", "commit DIR [--digest]      seal the folder's image (dry run without --digest)", runCommit);
KX_CLI_COMMAND("import", "import DIR                 ContentId, total and present bytes of a folder", runImport);
KX_CLI_COMMAND("prune", "prune DIR                  delete what the folder's image does not list", runPrune);
