// The fake folder manager's folder table: folders in memory, packed the way the service packs
// them (8 free bytes, the 80-byte record, four texts each NUL-terminated and padded to 8 bytes:
// root, download path, last temporary file, tracker text).
//
// Behaviour of the service kept here: AddFolder refuses a root (ASCII case folded), folder id or
// content id already present (183); list() ignores the owner and, unless all, leaves out folders
// whose status byte is exactly 4; remove() takes every key given; stop() sets the suspended bit
// and never fails, restart() clears it (2 when unknown), endDownload() sets status 4 (2 when
// unknown); the status word is the four bytes
// Status, LastStatus, Priority, ComparingMode as one little-endian u32.
//
// Thread-safety: every member takes the table's mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "swarmelrpc/records.h"

namespace fakefm {

struct Folder {
  swarmelrpc::Guid folderId{};
  swarmelrpc::Guid contentId{};
  uint64_t totalBytes = 0;
  uint64_t bytesToUpdate = 0;
  uint8_t status = 0;
  uint8_t lastStatus = 0;
  uint8_t priority = 0;
  uint8_t comparingMode = 0;
  uint32_t timeStamp = 0;
  uint32_t updateTime = 0;
  uint64_t ownerId = 0;
  std::u16string root;
  std::u16string downloadPath;
};

// Bytes one folder takes packed (8 free bytes included).
uint32_t packedSize(const Folder& f);
// Writes the packed folder at out (packedSize bytes); returns that size.
uint32_t packFolder(const Folder& f, uint8_t* out);

class FolderTable {
 public:
  uint32_t add(const Folder& f);
  // A folder information BSTR (2008 bytes allocated, prefix = used size), or 2.
  uint32_t infoById(const swarmelrpc::Guid& id, platform::Bstr* out) const;
  uint32_t infoByContent(const swarmelrpc::Guid& id, platform::Bstr* out) const;
  uint32_t infoByRoot(std::u16string_view root, platform::Bstr* out) const;
  uint32_t list(uint32_t all, platform::Bstr* out, uint32_t* count) const;
  uint32_t statusWord(const swarmelrpc::Guid& id, uint32_t* out) const;
  std::optional<Folder> byContent(const swarmelrpc::Guid& id) const;
  uint32_t beginDownload(const swarmelrpc::Guid& id, uint64_t total, uint64_t toUpdate, uint32_t mode);
  uint32_t endDownload(const swarmelrpc::Guid& id);
  uint32_t stop(const swarmelrpc::Guid& id);
  uint32_t restart(const swarmelrpc::Guid& id);
  void remove(const swarmelrpc::Guid* id, std::u16string_view root, const swarmelrpc::Guid* content);
  size_t size() const;

 private:
  using Iter = std::vector<Folder>::iterator;
  using ConstIter = std::vector<Folder>::const_iterator;
  ConstIter findId(const swarmelrpc::Guid& id) const;
  ConstIter findContent(const swarmelrpc::Guid& id) const;
  ConstIter findRoot(std::u16string_view root) const;
  static uint32_t infoOf(const Folder& f, platform::Bstr* out);

  mutable std::mutex mutex_;
  std::vector<Folder> folders_;  // in the order of their folder ids
};

}  // namespace fakefm
