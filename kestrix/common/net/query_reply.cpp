#include "kestrix/common/net/query_reply.h"

#include <stdexcept>

namespace kestrix {

QueryReply::QueryReply(const uint8_t* data, size_t length) : reader_(data, length) {
  rows_ = reader_.ReadU32();
  columns_ = reader_.ReadU32();
}

std::u16string QueryReply::ReadText() {
  std::u16string text;
  reader_.ReadString(text);
  return text;
}

std::vector<QueryRow> QueryReply::ReadRows(std::string_view kinds) {
  for (char k : kinds)
    if (k != 'i' && k != 't') throw std::invalid_argument("query cell kind must be 'i' or 't'");
  std::vector<QueryRow> out;
  if (kinds.empty()) return out;
  for (uint32_t r = 0; r < rows_; ++r) {
    QueryRow row;
    row.reserve(kinds.size());
    for (char k : kinds) {
      if (k == 'i') row.emplace_back(ReadInteger());
      else row.emplace_back(ReadText());
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kestrix
