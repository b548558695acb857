// The input file a kxtool command is given, read whole.
//
// Contract: readInputFile(path, out) reads the file into out and returns true; a file that is
// missing, unreadable or larger than 1 GiB gives false after the line "<path>: <error text>" on
// standard error. Thread-safety: for the program's main thread (writes to stderr).
#pragma once

#include <string>

bool readInputFile(const std::string& path, std::string& out);
