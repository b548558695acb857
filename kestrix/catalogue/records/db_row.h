// DbRow: one result row of the local game database, keyed by the column name in ASCII lower
// case (a column without a name has the key ""). Where two columns share a key, the row keeps
// the first one's value. Rows are independent values: closing the database leaves them intact.
//
// Thread-safety: a plain value; share it read-only or copy it.
#pragma once

#include <map>
#include <string>

#include "kestrix/catalogue/records/util_any.h"

using DbRow = std::map<std::string, util::Any>;
