// IniFile: a whole INI text parsed in memory (the game-service settings of "config.ini").
//
// Contract:
//  - LoadData(bytes): the bytes of the whole file. A leading UTF-8 byte-order mark is dropped;
//    the text is UTF-8 (the narrow code page of this system). Returns false, with nothing
//    loaded, when the text cannot be taken. Loading again adds to what is loaded; Reset()
//    drops everything.
//  - Section and key names compare without case (ASCII letters).
//  - GetValue: the value of the key, or nothing when the section or key is missing.
//  - GetLongValue: def when the key is missing or empty; else the value read as decimal, or
//    as hexadecimal after "0x"/"0X"; def when anything follows the number or only "0x" is there.
//
// Thread-safety: one object per thread; const calls may run concurrently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class IniFile {
 public:
  IniFile();
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  bool LoadData(std::string_view bytes);
  std::optional<std::string> GetValue(const std::string& section, const std::string& key) const;
  long GetLongValue(const std::string& section, const std::string& key, long def) const;
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
