// The input file a kxtool command is given, read whole or as a stream.
//
// Contract: readInputFile(path, out) reads the file into out and returns true; a file that is
// missing, unreadable or larger than 1 GiB gives false after the line "<path>: <error text>" on
// standard error. InputStream reads a file of any size a piece at a time: open() and read()
// report their failures the same way; read() gives the byte count, 0 at the end, -1 on a failure.
// Thread-safety: for the program's main thread (writes to stderr).
#pragma once

#include <cstddef>
#include <string>

bool readInputFile(const std::string& path, std::string& out);

class InputStream {
 public:
  InputStream() = default;
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  bool open(const std::string& path);
  ptrdiff_t read(char* buffer, size_t capacity);

 private:
  bool fail(int err);

  std::string path_;
  int fd_ = -1;
};
