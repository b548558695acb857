// Torrent-string commands: crack TEXT (prints FolderId, time stamp and ContentId) and combine
// FOLDERID TIME CONTENTID (prints the text). Neither initialises the library: a host may call
// both before it does.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/text.h"
#include "tools/apitool/api_library.h"
#include "tools/apitool/command_args.h"
#include "tools/cli/cli_args.h"

namespace {

const char* kCrackUsage = "crack TEXT";
const char* kCombineUsage = "combine FOLDERID-HEX TIME CONTENTID-HEX";

// The ids and the time are printed only when crack returns 0. Any other result goes through
// report, whose value becomes the exit status.
int runCrack(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 1) return apitool::usage(kCrackUsage);
  const apitool::ApiLibrary* api = apitool::load(ctx);
  if (api == nullptr) return 1;
  // Kept in a named local because crack gets a raw pointer into it, which has to stay valid until
  // the call returns.
  const std::u16string text = platform::utf8ToUtf16(args[0]);
  corvane_id folder{}, content{};
  uint64_t time = 0;
  const int result = api->crack(text.c_str(), &folder, &time, &content);
  if (result != 0) return apitool::report("corvane_CrackTorrentStringW", result);
  std::printf("%s %" PRIu64 " %s\n", apitool::idText(folder).c_str(), time, apitool::idText(content).c_str());
  return 0;
}

// Both ids must be the full 32 hex digits here: parseId does not take the short text form, such as
// "8006", that the folder commands accept through parseFolderId.
int runCombine(cli::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() != 3) return apitool::usage(kCombineUsage);
  corvane_id folder{}, content{};
  uint64_t time = 0;
  // Each parser prints its own reason, and the || chain stops at the first failure, so one bad
  // argument gives one message and status 2 before the library is loaded.
  if (!apitool::parseId(args[0], folder) || !apitool::parseU64(args[1], time) || !apitool::parseId(args[2], content))
    return 2;
  const apitool::ApiLibrary* api = apitool::load(ctx);
  if (api == nullptr) return 1;
  char16_t out[103];
  // The return value is used as a count of char16_t units, not as a status like crack's, so it
  // does not go through report. It sets the end of the view, and no terminator is searched for.
  const int length = api->combine(&folder, time, &content, out);
  std::printf("%s\n", platform::utf16ToUtf8(std::u16string_view(out, static_cast<size_t>(length))).c_str());
  return 0;
}

}  // namespace

KX_CLI_COMMAND("crack", kCrackUsage, runCrack);
KX_CLI_COMMAND("combine", kCombineUsage, runCombine);
