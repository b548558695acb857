// What apitool's folder commands share: FolderIds on the command line and in the output, the
// split of positional arguments from options, and the run of one command's body over its own
// interface object.
//
// Contract:
//  - parseFolderId(text, id): 32 hex digits, or the text of 1 to 16 bytes ("8006", zero
//    padded); false with the reason on stderr otherwise.
//  - folderIdText(id): the id's text when it is printable and zero padded, else 32 hex digits.
//  - parseU64(text, out): a decimal number; false with the text on stderr otherwise.
//  - takeOption(options, name, value): removes "name VALUE" from options and gives VALUE;
//    false when name is absent. A name without its value stays for open to reject.
//  - split(args, count, line, out): the first count arguments positional, the rest options;
//    false with the usage line printed when there are fewer.
//  - session(ctx, options, line, body, always_init): body(object) between open and close; the
//    exit status.
//
// Thread-safety: the main thread only, like session.h.
#pragma once

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tools/apitool/api_library.h"
#include "tools/apitool/id_text.h"
#include "tools/apitool/session.h"

namespace apitool {

inline bool parseFolderId(const std::string& text, corvane_id& id) {
  id = corvane_id{};
  if (text.size() == 32) return parseId(text, id);
  if (text.empty() || text.size() > sizeof id.bytes) {
    std::fprintf(stderr, "apitool: a FolderId is 32 hex digits or 1 to 16 bytes: %s\n", text.c_str());
    return false;
  }
  std::memcpy(id.bytes, text.data(), text.size());
  return true;
}

inline std::string folderIdText(const corvane_id& id) {
  size_t n = 0;
  while (n < sizeof id.bytes && id.bytes[n] >= 0x21 && id.bytes[n] < 0x7F) ++n;
  for (size_t i = n; i < sizeof id.bytes; ++i)
    if (id.bytes[i] != 0) return idText(id);
  return n ? std::string(reinterpret_cast<const char*>(id.bytes), n) : idText(id);
}

inline std::string utf8(const char16_t* text, uint32_t length) {
  return platform::utf16ToUtf8({text, length});
}

inline bool parseU64(const std::string& text, uint64_t& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) return true;
  std::fprintf(stderr, "apitool: not a number: %s\n", text.c_str());
  return false;
}

inline bool takeOption(std::vector<std::string>& options, const char* name, std::string& value) {
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] != name) continue;
    value = options[i + 1];
    options.erase(options.begin() + static_cast<long>(i), options.begin() + static_cast<long>(i) + 2);
    return true;
  }
  return false;
}

struct Command {
  std::vector<std::string> positional, options;
};

inline bool split(const std::vector<std::string>& args, size_t count, const char* line, Command& out) {
  if (args.size() < count) return usage(line), false;
  out.positional.assign(args.begin(), args.begin() + static_cast<long>(count));
  out.options.assign(args.begin() + static_cast<long>(count), args.end());
  return true;
}

template <typename Body>
int session(cli::Context& ctx, const std::vector<std::string>& options, const char* line, Body body,
            bool always_init = false) {
  const ApiLibrary* api = nullptr;
  int status = 0;
  corvane_interface* object = open(ctx, options, line, api, status, always_init);
  if (!object) return status;
  return close(api, object, body(object));
}

}  // namespace apitool
