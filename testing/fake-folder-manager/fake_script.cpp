/*
 * Turns the script text into a Script in a single pass. parseScript cuts off one line at a time,
 * words() splits it, and the first word picks the directive whose arguments are then checked by
 * number, hexBytes and parseFolderId. Method names become slot numbers through their place in
 * kMethods, and these numbers are the keys of Script::results. The first bad line ends the parse,
 * with out still holding what the lines before it set.
 */
#include "testing/fake-folder-manager/fake_script.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/text.h"

namespace fakefm {
namespace {

// The order is the slot order: the first name is slot 3 and the seventeenth is slot 19. A name
// moved or added here shifts the slots, and methodOfSlot has the bound 19 written out.
constexpr const char* kMethods[] = {
    "SetConnectionLimit",      "GetConnectionInformation",       "GetLastChange",
    "GetFolderList",           "GetFolderInfoByPath",            "GetFolderInfoByFolderId",
    "GetFolderInfoByContentId", "GetDownloadProgressByContentId", "GetFolderStatusByFolderId",
    "AddFolder",               "BeginFolderDownload",            "EndFolderDownload",
    "StopFolder",              "RestartFolder",                  "RemoveFolder",
    "TestPortMapping",         "corvane_datatypes",
};

// The words are views into line, not copies. The folder directive relies on this to find where its
// root starts.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Reads into 64 bits first and checks the range of T after that, so a value too large is refused
// instead of wrapping: 256 for a uint8_t status fails.
template <typename T>
bool number(std::string_view text, T& out) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // A bare "0x" is too short for this branch. It is read as decimal, stops at the x and is
  // refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return false;
  if constexpr (std::is_signed_v<T>) {
    // Results are HRESULT-sized: 0x80010108 and -2147417848 name the same value.
    if (negative ? v > 0x80000000ull : v > 0xFFFFFFFFull) return false;
    // The detour through uint32_t keeps the bit pattern, so 0x80010108 becomes -2147417848.
    out = negative ? static_cast<T>(-static_cast<int64_t>(v)) : static_cast<T>(static_cast<uint32_t>(v));
    return true;
  } else {
    if (negative || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
    return true;
  }
}

// Takes exactly two digits for each of the 16 bytes, in either case. On a bad digit, out keeps the
// bytes already read.
bool hexBytes(std::string_view text, swarmelrpc::Guid& out) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    auto [p, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, out.bytes[i], 16);
    if (ec != std::errc() || p != text.data() + 2 * i + 2) return false;
  }
  return true;
}

}  // namespace

uint32_t slotOfMethod(std::string_view name) {
  for (uint32_t i = 0; i < std::size(kMethods); ++i)
    if (name == kMethods[i]) return i + 3;
  return 0;
}

const char* methodOfSlot(uint32_t slot) { return slot >= 3 && slot <= 19 ? kMethods[slot - 3] : "?"; }

bool parseFolderId(std::string_view text, swarmelrpc::Guid& out) {
  out = {};
  if (hexBytes(text, out)) return true;
  // hexBytes writes nothing unless the text has 32 characters, so a short text still lands on the
  // zeros set above: "8006" becomes 38 30 30 36 and twelve zero bytes.
  if (text.empty() || text.size() > 16) return false;
  std::memcpy(out.bytes, text.data(), text.size());
  return true;
}

std::string hexOf(const swarmelrpc::Guid& g) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : g.bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

bool parseScript(std::string_view text, Script& out, std::string& error) {
  out = Script{};
  if (text.size() > kMaxScriptBytes) {
    error = "script longer than " + std::to_string(kMaxScriptBytes) + " bytes";
    return false;
  }
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    // Without a newline, nl is npos and substr takes all the rest, so the last line needs no line
    // end.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> w = words(line);
    if (w.empty() || w[0][0] == '#') continue;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNo) + ": " + why;
      return false;
    };
    const std::string_view d = w[0];
    if (d == "result") {
      if (w.size() < 3) return fail("result <Method> <r1> [...]");
      const uint32_t slot = slotOfMethod(w[1]);
      if (slot == 0) return fail("unknown method " + std::string(w[1]));
      auto& list = out.results[slot];
      for (size_t i = 2; i < w.size(); ++i) {
        int32_t r = 0;
        if (!number(w[i], r)) return fail("not a result: " + std::string(w[i]));
        // A second result line for the same method extends its list.
        list.push_back(r);
      }
    } else if (d == "change") {
      // A later change line replaces an earlier one.
      if (w.size() != 2 || !number(w[1], out.change)) return fail("change <n>");
    } else if (d == "status") {
      swarmelrpc::Guid id;
      if (w.size() < 3 || !parseFolderId(w[1], id)) return fail("status <folder> <s1> [...]");
      // The length 16 is given because the id may hold zero bytes, which would otherwise end the
      // key early.
      auto& list = out.statuses[std::string(reinterpret_cast<const char*>(id.bytes), 16)];
      for (size_t i = 2; i < w.size(); ++i) {
        uint32_t s = 0;
        if (!number(w[i], s)) return fail("not a status: " + std::string(w[i]));
        list.push_back(s);
      }
    } else if (d == "drop") {
      uint64_t n = 0;
      if (w.size() != 2 || !number(w[1], n) || n == 0) return fail("drop <n> (n from 1)");
      out.dropAt.push_back(n);
    } else if (d == "memory") {
      if (w.size() != 3 || !number(w[1], out.workingSet) || !number(w[2], out.pagefile))
        return fail("memory <working-set> <pagefile>");
    } else if (d == "engine") {
      if (w.size() != 2 || w[1] != "stopped") return fail("engine stopped");
      out.engineStopped = true;
    } else if (d == "ignore-sigterm") {
      if (w.size() != 1) return fail("ignore-sigterm takes no argument");
      out.ignoreSigterm = true;
    } else if (d == "folder") {
      FolderSeed f;
      if (w.size() < 7 || !parseFolderId(w[1], f.folderId) || !hexBytes(w[2], f.contentId) ||
          !number(w[3], f.status) || !number(w[4], f.priority) || !number(w[5], f.totalBytes))
        return fail("folder <folder> <content> <status> <priority> <total-bytes> <root>");
      // The root runs from the seventh word to the end of the line, so spaces inside it are kept:
      // "/srv/my game/" stays one root.
      const std::string_view root = line.substr(static_cast<size_t>(w[6].data() - line.data()));
      f.root = platform::utf8ToUtf16(root);
      // The limit counts UTF-16 units, so a character outside the basic plane counts as two.
      if (f.root.size() > 259) return fail("root longer than 259 characters");
      out.folders.push_back(std::move(f));
    } else {
      return fail("unknown directive " + std::string(d));
    }
  }
  return true;
}

}  // namespace fakefm
