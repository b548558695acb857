/*
 * Decodes a query reply in two ways. QueryReply reads both counts on construction and then the
 * cells through one cursor, so its read calls must follow the order of the cells.
 * ReadQueryTextValues keeps its own offset and bounds checks instead.
 */
#include "kestrix/common/net/query_reply.h"

#include <stdexcept>

#include "kestrix/common/net/pkg_header.h"
#include "platform/little_endian.h"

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
  // Checked before any cell is read, so a wrong letter leaves the cursor where it was.
  for (char k : kinds)
    if (k != 'i' && k != 't') throw std::invalid_argument("query cell kind must be 'i' or 't'");
  std::vector<QueryRow> out;
  // Rows without cells would use up no bytes, so the package's end could not stop a huge row
  // count.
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

int32_t ReadQueryTextValues(const uint8_t* data, size_t length, std::vector<std::u16string>* values) {
  if (values) values->clear();
  constexpr size_t kFirstValue = kPkgHeaderSize + 8;
  if (length < kFirstValue) throw std::out_of_range("packageex out of range");
  const int32_t rows = int32_t(loadU32(data + kPkgHeaderSize));
  if (rows <= 0 || !values) return rows;
  size_t at = kFirstValue;
  for (int32_t r = 0; r < rows; ++r) {
    if (length - at < 4) throw std::out_of_range("packageex out of range");
    const uint64_t units = uint64_t(loadU32(data + at)) + 1;  // 64 bits: a count of 0xFFFFFFFF must not wrap
    at += 4;
    // A count of 2 makes 3 units with the terminator, so 6 bytes must be left.
    if ((length - at) / 2 < units) throw std::out_of_range("packageex out of range");
    if (units > kMaxQueryTextUnits) throw std::out_of_range("package out of range");
    std::u16string text;
    for (uint64_t i = 0; i < units; ++i) {
      const char16_t unit = char16_t(platform::loadU16(data + at + 2 * i));
      if (unit == 0) break;
      text.push_back(unit);
    }
    // Skips the announced size even when a 0 ended the text early, so the next row starts at its
    // own count.
    at += size_t(units) * 2;
    values->push_back(std::move(text));
  }
  return rows;
}

}  // namespace kestrix
