/*
 * Cuts a reply at "&" and each piece at "=", with one splitter that refills the vector it is
 * given.
 */
#include "kestrix/common/reply_fields.h"

int SplitText(const std::string& text, char delimiter, std::vector<std::string>& out) {
  out.clear();
  std::size_t start = 0;
  for (std::size_t hit = text.find(delimiter); hit != std::string::npos; hit = text.find(delimiter, start)) {
    out.push_back(text.substr(start, hit - start));
    start = hit + 1;
  }
  if (start >= text.size()) return -1;
  out.push_back(text.substr(start));
  return 0;
}

std::map<std::string, std::string> ParseReplyFields(const std::string& reply) {
  std::map<std::string, std::string> fields;
  std::vector<std::string> pieces;
  SplitText(reply, '&', pieces);
  std::vector<std::string> parts;
  for (const auto& piece : pieces) {
    SplitText(piece, '=', parts);
    // The part count does the filtering: "a=" leaves one part and "a=b=c" three, so neither is
    // stored.
    if (parts.size() == 2 && !parts[0].empty()) fields.emplace(parts[0], parts[1]);
  }
  return fields;
}
