/*
 * Creates folder chains and converts records between "key=value" text and an ordered list of
 * fields. Order and repeated keys are kept, so a caller can walk the list for a key that occurs
 * many times, while findField gives only the first. Numbers stay text until fieldU32 is asked for
 * them.
 */
#include "platform/service_store_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace platform {

int makeFolders(const std::string& path, uint32_t mode) {
  if (path.empty()) return ENOENT;
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    // A prefix that exists is accepted, so two processes may create the same chain at once.
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return errno;
    pos = next + 1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  // EEXIST above may also have meant a file, so the final path is checked to be a folder.
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool parseRecord(std::string_view text, RecordFields& out) {
  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line needs no line break.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    // A line such as "=x" has no key and spoils the whole record.
    if (eq == std::string_view::npos || eq == 0) return false;
    if (line.find('\0') != std::string_view::npos) return false;
    out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return true;
}

std::string formatRecord(const RecordFields& fields) {
  std::string text;
  for (const auto& [k, v] : fields) {
    text += k;
    text += '=';
    text += v;
    text += '\n';
  }
  return text;
}

bool isStorableValue(std::string_view value) {
  // The length is given because the NUL would otherwise end the literal early.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

const std::string* findField(const RecordFields& fields, std::string_view key) {
  for (const auto& [k, v] : fields)
    if (k == key) return &v;
  return nullptr;
}

bool fieldU32(const RecordFields& fields, std::string_view key, uint32_t& out) {
  const std::string* v = findField(fields, key);
  if (!v || v->empty()) return false;
  uint32_t value = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), value);
  if (ec != std::errc() || p != v->data() + v->size()) return false;
  // Set only on success, so a default in out survives a bad value.
  out = value;
  return true;
}

}  // namespace platform
