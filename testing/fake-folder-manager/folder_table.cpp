/*
 * Keeps the folders in a vector sorted by folder id and answers every call under one mutex. The
 * find functions take no lock themselves and expect the caller to hold it. Folders leave the table
 * as copies, either as a Folder or packed into a new BSTR, so nothing handed out points into the
 * vector. packedSize and packFolder must agree on the layout, since the list buffer is sized by
 * the one and filled by the other. The codes are 0 for success, 2 for not found and 183 for a
 * duplicate.
 */
#include "testing/fake-folder-manager/folder_table.h"

#include <algorithm>
#include <cstring>

#include "platform/little_endian.h"

namespace fakefm {
namespace {

using swarmelrpc::Guid;

bool sameId(const Guid& a, const Guid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
bool idLess(const Guid& a, const Guid& b) { return std::memcmp(a.bytes, b.bytes, 16) < 0; }

// Folds only A to Z, so roots that differ in the case of an accented letter count as different.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool sameRoot(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

uint32_t wideBytes(const std::u16string& s) { return static_cast<uint32_t>(s.size() * 2); }
// A UTF-16 text with its NUL, padded to 8; the tracker text (8-bit, empty here) likewise.
uint32_t paddedWide(uint32_t bytes) { return (bytes + 9) & ~7u; }
// One byte for the NUL and 7 for rounding up; the wide form adds two and 7. Six bytes of wide text
// give 15 and round to 8, eight bytes give 17 and round to 16.
uint32_t paddedNarrow(uint32_t bytes) { return (bytes + 8) & ~7u; }

}  // namespace

// Even an empty text takes 8 bytes. A folder with root "/a/" and no download path needs 8 + 80 + 8
// + 8 + 8 + 8 = 120.
uint32_t packedSize(const Folder& f) {
  return 8 + 80 + paddedWide(wideBytes(f.root)) + paddedWide(wideBytes(f.downloadPath)) + paddedWide(0) +
         paddedNarrow(0);
}

uint32_t packFolder(const Folder& f, uint8_t* out) {
  const uint32_t size = packedSize(f);
  // The zero fill also supplies the 8 free bytes, the NULs, the padding and the two empty texts at
  // the end, none of which is written below.
  std::memset(out, 0, size);
  uint8_t* r = out + 8;
  std::memcpy(r, f.folderId.bytes, 16);
  std::memcpy(r + 16, f.contentId.bytes, 16);
  platform::storeU64(r + 32, f.totalBytes);
  platform::storeU64(r + 40, f.bytesToUpdate);
  r[48] = f.status;
  r[49] = f.lastStatus;
  r[50] = f.priority;
  r[51] = f.comparingMode;
  platform::storeU32(r + 52, f.timeStamp);
  platform::storeU32(r + 56, f.updateTime);
  platform::storeU32(r + 60, 0);  // AccessTime: never kept by the service
  platform::storeU64(r + 64, f.ownerId);
  // The lengths are in bytes without the NUL. The root's length is the last of the four, although
  // its text comes first.
  platform::storeU16(r + 72, static_cast<uint16_t>(wideBytes(f.downloadPath)));
  platform::storeU16(r + 74, 0);
  platform::storeU16(r + 76, 0);
  platform::storeU16(r + 78, static_cast<uint16_t>(wideBytes(f.root)));
  uint8_t* t = r + 80;
  for (const std::u16string* s : {&f.root, &f.downloadPath}) {
    for (size_t i = 0; i < s->size(); ++i) platform::storeU16(t + 2 * i, static_cast<uint16_t>((*s)[i]));
    t += paddedWide(wideBytes(*s));
  }
  return size;
}

FolderTable::ConstIter FolderTable::findId(const Guid& id) const {
  return std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return sameId(f.folderId, id); });
}
FolderTable::ConstIter FolderTable::findContent(const Guid& id) const {
  return std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return sameId(f.contentId, id); });
}
FolderTable::ConstIter FolderTable::findRoot(std::u16string_view root) const {
  // A longer root is cut to 259 units, the most a scripted folder can have, so it matches a stored
  // root equal to its first 259.
  if (root.size() > 259) root = root.substr(0, 259);
  return std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return sameRoot(f.root, root); });
}

uint32_t FolderTable::add(const Folder& f) {
  std::lock_guard lk(mutex_);
  if (findId(f.folderId) != folders_.end() || findContent(f.contentId) != folders_.end() ||
      findRoot(f.root) != folders_.end())
    return 183;
  // Inserting at the lower bound keeps the vector sorted, which sets the order of list(). Ids
  // compare as bytes, so the text id "10" comes before "9".
  auto at = std::lower_bound(folders_.begin(), folders_.end(), f,
                             [](const Folder& a, const Folder& b) { return idLess(a.folderId, b.folderId); });
  folders_.insert(at, f);
  return 0;
}

uint32_t FolderTable::infoOf(const Folder& f, platform::Bstr* out) {
  // The buffer has a fixed size and packFolder checks no bound, so the packed folder must fit. A
  // root and a download path of 259 units each take 88 + 520 + 520 + 16 = 1144 bytes.
  platform::Bstr b = platform::sysAllocStringByteLen(nullptr, swarmelrpc::kFolderInfoBstrBytes);
  if (!b) throw std::bad_alloc();
  const uint32_t used = packFolder(f, reinterpret_cast<uint8_t*>(b));
  platform::setSysStringByteLen(b, used);
  *out = b;
  return 0;
}

uint32_t FolderTable::infoById(const Guid& id, platform::Bstr* out) const {
  std::lock_guard lk(mutex_);
  auto it = findId(id);
  return it == folders_.end() ? 2 : infoOf(*it, out);
}
uint32_t FolderTable::infoByContent(const Guid& id, platform::Bstr* out) const {
  std::lock_guard lk(mutex_);
  auto it = findContent(id);
  return it == folders_.end() ? 2 : infoOf(*it, out);
}
uint32_t FolderTable::infoByRoot(std::u16string_view root, platform::Bstr* out) const {
  std::lock_guard lk(mutex_);
  auto it = findRoot(root);
  return it == folders_.end() ? 2 : infoOf(*it, out);
}

uint32_t FolderTable::list(uint32_t all, platform::Bstr* out, uint32_t* count) const {
  std::lock_guard lk(mutex_);
  *out = nullptr;
  *count = 0;
  if (folders_.empty()) return 0;
  uint32_t total = 0;
  // Counts the folders skipped below as well, so the buffer is large enough whatever the filter
  // leaves out.
  for (const Folder& f : folders_) total += packedSize(f);
  // Rounds to a multiple of 2048 with at least 123 bytes to spare: a total of 1925 gives 2048, and
  // 1926 gives 4096.
  const uint32_t bytes = (total + 2170) & ~2047u;
  platform::Bstr b = platform::sysAllocStringByteLen(nullptr, bytes);
  if (!b) throw std::bad_alloc();
  uint8_t* p = reinterpret_cast<uint8_t*>(b);
  uint32_t n = 0;
  for (const Folder& f : folders_) {
    if (!all && f.status == 4) continue;
    p += packFolder(f, p);
    ++n;
  }
  // When the filter drops every folder, the answer is the same as for an empty table: null, count
  // 0 and result 0.
  if (n == 0) {
    platform::sysFreeString(b);
    return 0;
  }
  *out = b;
  *count = n;
  return 0;
}

// Status 12, last status 1, priority 2 and mode 0 give 0x0002010C.
uint32_t FolderTable::statusWord(const Guid& id, uint32_t* out) const {
  std::lock_guard lk(mutex_);
  auto it = findId(id);
  if (it == folders_.end()) return 2;
  *out = it->status | uint32_t{it->lastStatus} << 8 | uint32_t{it->priority} << 16 | uint32_t{it->comparingMode} << 24;
  return 0;
}

std::optional<Folder> FolderTable::byContent(const Guid& id) const {
  std::lock_guard lk(mutex_);
  auto it = findContent(id);
  if (it == folders_.end()) return std::nullopt;
  return *it;
}

uint32_t FolderTable::beginDownload(const Guid& id, uint64_t total, uint64_t toUpdate, uint32_t mode) {
  std::lock_guard lk(mutex_);
  auto it = findId(id);
  if (it == folders_.end()) return 2;
  // findId gives a const iterator, so its offset is used to reach the writable element. The folder
  // id stays as it is, which keeps the order intact.
  Folder& f = folders_[static_cast<size_t>(it - folders_.begin())];
  f.totalBytes = total;
  f.bytesToUpdate = toUpdate;
  // Only the low four bits of mode are kept, so 0x19 is stored as 9.
  f.comparingMode = static_cast<uint8_t>(mode & 0xF);
  return 0;
}

uint32_t FolderTable::endDownload(const Guid& id) {
  std::lock_guard lk(mutex_);
  auto it = findId(id);
  if (it == folders_.end()) return 2;
  // Replaces the whole byte, so a suspended bit set earlier goes too.
  folders_[static_cast<size_t>(it - folders_.begin())].status = 4;  // completed, running again
  return 0;
}

uint32_t FolderTable::stop(const Guid& id) {
  std::lock_guard lk(mutex_);
  auto it = findId(id);
  if (it != folders_.end()) folders_[static_cast<size_t>(it - folders_.begin())].status |= 8;
  return 0;
}

uint32_t FolderTable::restart(const Guid& id) {
  std::lock_guard lk(mutex_);
  auto it = findId(id);
  if (it == folders_.end()) return 2;
  // Clears only bit 8: 12 goes back to 4, and a folder that was not suspended keeps its status.
  folders_[static_cast<size_t>(it - folders_.begin())].status &= static_cast<uint8_t>(~8u);
  return 0;
}

void FolderTable::remove(const Guid* id, std::u16string_view root, const Guid* content) {
  std::lock_guard lk(mutex_);
  // Each key is looked up anew in what the previous one left, because an erase invalidates the
  // iterators. One call can remove up to three different folders. A null pointer or an empty root
  // skips that key.
  if (id) {
    auto it = findId(*id);
    if (it != folders_.end()) folders_.erase(it);
  }
  if (!root.empty()) {
    auto it = findRoot(root);
    if (it != folders_.end()) folders_.erase(it);
  }
  if (content) {
    auto it = findContent(*content);
    if (it != folders_.end()) folders_.erase(it);
  }
}

size_t FolderTable::size() const {
  std::lock_guard lk(mutex_);
  return folders_.size();
}

}  // namespace fakefm
