// kxtool unzip0 FILE.zip: writes the first entry of the archive to stdout.
#include <cstdio>

#include "kestrix/common/zip/zip_archive.h"
#include "kestrix/common/zip/zip_result.h"
#include "tools/cli/command_registry.h"
#include "tools/kxtool/input_file.h"

namespace {

// Exit status is 2 for a wrong argument count and 1 when reading, opening, unpacking or writing
// fails.
int runUnzip0(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kxtool unzip0 FILE.zip\n");
    return 2;
  }
  std::string block;
  if (!readInputFile(args[0], block)) return 1;
  int openError = 0;
  auto zip = kestrix::ZipArchive::OpenMemory(block.data(), block.size(), &openError);
  if (!zip) {
    std::fprintf(stderr, "%s: cannot open the archive (%d)\n", args[0].c_str(), openError);
    return 1;
  }
  std::string entry;
  // The entry is unpacked whole into memory before anything is printed, so a failed unpack leaves
  // stdout empty.
  uint32_t rc = zip->ExtractEntry(0, entry);
  zip->Close();
  if (rc != kestrix::kZipOk) {
    std::fprintf(stderr, "%s: cannot unpack entry 0 (0x%x)\n", args[0].c_str(), rc);
    return 1;
  }
  // Output is buffered, so a full disk may show only at the flush; both results count. An empty
  // entry passes, as 0 of 0 bytes are written.
  if (std::fwrite(entry.data(), 1, entry.size(), stdout) != entry.size() || std::fflush(stdout) != 0) {
    std::perror("stdout");
    return 1;
  }
  return 0;
}

}  // namespace

KX_CLI_COMMAND("unzip0", "unzip0 FILE.zip   (first entry to stdout)", runUnzip0);
