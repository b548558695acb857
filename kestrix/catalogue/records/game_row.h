// Reading the columns of a result row of tGameList (internal to the game operations).
//
// Contract: a column the row lacks throws std::out_of_range ("invalid map<K, T> key"); a
// column of another type than asked throws std::bad_cast. INTEGER columns are read as int,
// TEXT columns as UTF-8 and returned as UTF-16.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrix/catalogue/records/db_row.h"

const util::Any& RowColumn(const DbRow& row, const char* name);
int RowInt(const DbRow& row, const char* name);
std::u16string RowText(const DbRow& row, const char* name);

// "1,2,3" in the set's (ascending) order, or the list's order.
std::string JoinIds(const std::set<uint32_t>& ids, std::string_view separator = ",");
std::string JoinIds(const std::vector<uint32_t>& ids, std::string_view separator = ",");
