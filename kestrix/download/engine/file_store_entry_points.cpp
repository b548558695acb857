/*
 * Keeps one atomic address per file-store export and forwards typed calls through them. The
 * binding asks FileStoreEntryName for each export name and stores what it finds with
 * SetFileStoreEntryAddress. A wrapper then loads its slot, casts the address to the export's
 * signature and calls it, or returns kEngineNotBound while the slot is null. The release stores
 * pair with the acquire loads, so a thread that sees an address also sees what the binding thread
 * wrote before storing it.
 */
#include "kestrix/download/engine/file_store_entry_points.h"

#include <array>
#include <atomic>

#include "kestrix/download/engine/client_entry_points.h"

namespace kcore {

namespace {

// Indexed by the enum value, so the order must follow FileStoreEntry; two swapped names would send
// calls to an export with another signature.
const char* const kNames[kFileStoreEntryCount] = {
    "fs_open_torrent",   "fs_close_torrent",       "fs_decompress_torrent", "fs_create_torrent",
    "fs_create_torrent_ex", "fs_DeleteObsoleteFiles", "fs_save_torrent",
};

// Built on first use, so it is ready even for a caller running during static initialisation.
std::array<std::atomic<void*>, kFileStoreEntryCount>& slots() {
  static std::array<std::atomic<void*>, kFileStoreEntryCount> table{};
  return table;
}

// Fn must be the signature of that very entry, since the cast cannot check it. A null slot comes
// back as a null function pointer.
template <class Fn>
Fn load(FileStoreEntry entry) {
  return reinterpret_cast<Fn>(slots()[size_t(entry)].load(std::memory_order_acquire));
}

}  // namespace

// Count itself (7) and other values outside the table give "", not a read past its end.
const char* FileStoreEntryName(FileStoreEntry entry) {
  const int i = int(entry);
  return i >= 0 && i < kFileStoreEntryCount ? kNames[i] : "";
}

bool FileStoreEntryBound(FileStoreEntry entry) {
  const int i = int(entry);
  return i >= 0 && i < kFileStoreEntryCount && slots()[size_t(i)].load(std::memory_order_acquire) != nullptr;
}

void SetFileStoreEntryAddress(FileStoreEntry entry, void* address) {
  const int i = int(entry);
  if (i >= 0 && i < kFileStoreEntryCount) slots()[size_t(i)].store(address, std::memory_order_release);
}

void ClearFileStoreEntryPoints() {
  // The slots are cleared one after another, so a concurrent reader can find some null and others
  // still bound.
  for (auto& slot : slots()) slot.store(nullptr, std::memory_order_release);
}

uint32_t FsOpenTorrent(const char* path, CTorrent** out) {
  // One load serves both the test and the call, so a slot cleared in between cannot turn this into
  // a call through null.
  auto fn = load<fs_open_torrent_fn>(FileStoreEntry::OpenTorrent);
  return fn ? fn(path, out) : kEngineNotBound;
}

uint32_t FsCloseTorrent(CTorrent* torrent) {
  auto fn = load<fs_close_torrent_fn>(FileStoreEntry::CloseTorrent);
  return fn ? fn(torrent) : kEngineNotBound;
}

uint32_t FsDecompressTorrent(const void* data, uint64_t size, CTorrent** out) {
  auto fn = load<fs_decompress_torrent_fn>(FileStoreEntry::DecompressTorrent);
  return fn ? fn(data, size, out) : kEngineNotBound;
}

uint32_t FsCreateTorrent(const char* folder, uint64_t resourceId, uint64_t time, uint8_t contentIdOut[16],
                         fs_progress* progress) {
  auto fn = load<fs_create_torrent_fn>(FileStoreEntry::CreateTorrent);
  return fn ? fn(folder, resourceId, time, contentIdOut, progress) : kEngineNotBound;
}

uint32_t FsCreateTorrentEx(const char* folder, const char* containerExt, const char* rawExt, uint64_t resourceId,
                           uint64_t time, uint8_t contentIdOut[16], fs_progress* progress) {
  auto fn = load<fs_create_torrent_ex_fn>(FileStoreEntry::CreateTorrentEx);
  return fn ? fn(folder, containerExt, rawExt, resourceId, time, contentIdOut, progress) : kEngineNotBound;
}

uint32_t FsDeleteObsoleteFiles(const char* folder, fs_progress* progress) {
  auto fn = load<fs_DeleteObsoleteFiles_fn>(FileStoreEntry::DeleteObsoleteFiles);
  return fn ? fn(folder, progress) : kEngineNotBound;
}

uint32_t FsSaveTorrent(const char* path, CTorrent* torrent) {
  auto fn = load<fs_save_torrent_fn>(FileStoreEntry::SaveTorrent);
  return fn ? fn(path, torrent) : kEngineNotBound;
}

}  // namespace kcore
