// Quoting of text values for the inside of a single-quoted SQL literal.
//
// Contract: every single quote of the input is written twice; nothing else changes. The
// output thus never ends the literal it is placed in, and the database stores exactly the
// input (a value that itself holds two adjacent quotes keeps both). Empty in, empty out.
// Every text value that kestrix puts into an SQL statement passes through one of these.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

std::u16string EscapeSqlText(std::u16string_view text);
std::string EscapeSqlTextA(std::string_view text);
