/*
 * Reads typed values out of a row by column name, with both typed readers going through RowColumn,
 * and joins ids into text for lists.
 */
#include "kestrix/catalogue/records/game_row.h"

#include <stdexcept>

#include <fmt/format.h>

#include "kestrix/common/wide_text.h"

// The reference points into the row, so it must not outlive it.
const util::Any& RowColumn(const DbRow& row, const char* name) {
  const auto it = row.find(name);
  if (it == row.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

int RowInt(const DbRow& row, const char* name) { return RowColumn(row, name).Cast<int>(); }

std::u16string RowText(const DbRow& row, const char* name) {
  return Utf8ToWide(RowColumn(row, name).Cast<std::string>());
}

// An empty set gives an empty text.
std::string JoinIds(const std::set<uint32_t>& ids, std::string_view separator) {
  return fmt::format("{}", fmt::join(ids, separator));
}

std::string JoinIds(const std::vector<uint32_t>& ids, std::string_view separator) {
  return fmt::format("{}", fmt::join(ids, separator));
}
