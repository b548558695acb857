// A folder database file written directly, so that a test or a benchmark starts an engine over
// many folders without adding them one synchronous page write at a time.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelsrv/store/folder_record.h"

namespace swarmelsrv_test {

// The longest texts a folder record holds: a 259-character root and download path, unique by n.
inline std::u16string longText(char16_t first, uint32_t n) {
  std::u16string s(swarmelsrv::FolderRecord::kMaxTextUnits, first);
  s[0] = u'/';
  for (int i = 0; i < 8; ++i) s[1 + i] = static_cast<char16_t>(u'a' + ((n >> (4 * i)) & 15));
  return s;
}

// Folder n: ids n+1 in both halves (never all zero), owner "DLOVRAM\0", status 4.
inline void makeFolder(swarmelsrv::FolderRecord& r, uint32_t n) {
  std::memset(r.bytes(), 0, swarmelsrv::FolderRecord::kSize);
  platform::storeU64(r.folder_id(), n + 1);
  platform::storeU64(r.folder_id() + 8, 0xF0F0);
  platform::storeU64(r.content_id(), n + 1);
  platform::storeU64(r.content_id() + 8, 0xC0C0);
  r.set_total_bytes(1000 + n);
  r.set_status(4);
  r.set_update_time(1700000000);
  r.set_owner_id(0x004D4152564F4C44ull);
  r.set_root(longText(u'r', n));
  r.set_download_path(longText(u'd', n));
  r.set_temp_file(u"");
  r.set_tracker_text("");
}

// Writes `count` live slots (two per page) to path; false on any failure.
inline bool writeFolderDatabase(const std::string& path, uint32_t count,
                                const std::function<void(swarmelsrv::FolderRecord&, uint32_t)>& make = makeFolder) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> file(static_cast<size_t>((count + 1) / 2) * 4096, 0);
  for (uint32_t i = 0; i < count; ++i) {
    auto* r = reinterpret_cast<swarmelsrv::FolderRecord*>(file.data() + static_cast<size_t>(i) * 2048);
    make(*r, i);
    r->set_slot_offset(static_cast<uint64_t>(i) * 2048);
    r->mark_live();
  }
  if (count % 2) {  // the page's other slot is free
    auto* r = reinterpret_cast<swarmelsrv::FolderRecord*>(file.data() + static_cast<size_t>(count) * 2048);
    r->set_slot_offset(static_cast<uint64_t>(count) * 2048);
    r->mark_free();
  }
  const bool ok = ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace swarmelsrv_test
