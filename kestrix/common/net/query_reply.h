// QueryReply: reads the reply of a CMD_DB_QUERY_TEXT package. Behind the header: u32 row count,
// u32 column count, then the cells row by row. The wire carries no kinds: an integer cell is one
// u32, a text cell a u32 count of UTF-16 units, the units and a u16 0, and the reader names the
// kind of each cell from its own SELECT list. A data-changing statement answers with its change
// count as rows and 0 columns.
// The constructor reads both counts; every read throws the PackageReader exceptions
// ("packageex out of range") on a short or inconsistent reply. Whether the column count matches
// the SELECT list is the caller's check. Nothing is sized by the peer's counts: rows are taken
// as they are read, so a forged count ends at the package's end.
// Thread-safety: one reader per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrix/common/net/package_reader.h"

namespace kestrix {

using QueryCell = std::variant<uint32_t, std::u16string>;
using QueryRow = std::vector<QueryCell>;

class QueryReply {
 public:
  // `data`/`length`: the whole reply package as the transport delivered it.
  QueryReply(const uint8_t* data, size_t length);

  uint32_t rows() const { return rows_; }
  uint32_t columns() const { return columns_; }

  uint32_t ReadInteger() { return reader_.ReadU32(); }
  std::u16string ReadText();

  // Reads rows() rows of cells of the given kinds, one letter per column: 'i' integer, 't' text
  // (std::invalid_argument for any other letter). No kinds: no rows are read.
  std::vector<QueryRow> ReadRows(std::string_view kinds);

  const PackageReader& reader() const { return reader_; }

 private:
  PackageReader reader_;
  uint32_t rows_;
  uint32_t columns_;
};

// The same reply as the game-DB service's client reads it, which asks for one column at a time:
// the row count at offset 40 taken as signed, the column count never read, and from offset 48
// one text per row: u32 count c, then c + 1 UTF-16 units, the last the terminator; a value is its
// units up to the first 0. A value of more than kMaxQueryTextUnits units with the terminator is
// refused. Returns the row count (0 or less: no values read); `values` (when given) is cleared
// first and gets one text per row. Throws std::out_of_range: "packageex out of range" for a
// length below 48 and for a count or units that the package does not hold, "package out of
// range" for a value that is too long. `length` as for QueryReply.
inline constexpr uint32_t kMaxQueryTextUnits = 128;
int32_t ReadQueryTextValues(const uint8_t* data, size_t length, std::vector<std::u16string>* values);

}  // namespace kestrix
