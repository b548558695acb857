// kxui match FIELD SEARCH: the search rule on one field, step by step.
#include <cstdio>
#include <cstring>

#include "kestrix/common/wide_text.h"
#include "kestrix/ui/search/pinyin_initials.h"
#include "kestrix/ui/search/search_match.h"
#include "tools/cli/command_registry.h"

namespace {

// Prints the GB2312 bytes of FIELD (hex) with ToGb2312's result, the pinyin initials and
// whether SEARCH matches. Exit status 0 for a match, 1 for none, 2 for a usage error.
int Match(cli::Context&, const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: kxui match FIELD SEARCH\n");
    return 2;
  }
  char gb[kGb2312BufferSize];
  const int r = ToGb2312(args[0].data(), args[0].size(), gb);
  std::printf("gb2312:");
  for (size_t i = 0; i < std::strlen(gb); ++i) std::printf(" %02X", static_cast<unsigned char>(gb[i]));
  std::printf(" (%d)\n", r);
  std::printf("initials: %s\n", WideToUtf8(Utf8ToWide(GetPinyinInitials(gb))).c_str());
  const bool match = MatchSearchText(Utf8ToWide(args[0]), Utf8ToWide(args[1]));
  std::printf("match: %s\n", match ? "yes" : "no");
  return match ? 0 : 1;
}

KX_CLI_COMMAND("match", "match FIELD SEARCH   GB2312 bytes, pinyin initials and the search result", Match);

}  // namespace
