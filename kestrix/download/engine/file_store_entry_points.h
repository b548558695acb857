// The seven process-wide entry points of the file-store library (libswarmelcore.so) that the
// batch-add dialog uses, null until BindFileStoreLibrary (library_binding.h) binds them, and the
// null-safe calls through them: 1805 while an entry point is null. They stay bound until exit.
// The signatures are the library's exports; its image object and progress block stay opaque here.
//
// Thread-safety: every function may be called from any thread; each entry point is one atomic.
#pragma once

#include <cstdint>

class CTorrent;
struct fs_progress;

namespace kcore {

// In the order the binding looks them up.
enum class FileStoreEntry : int {
  OpenTorrent,
  CloseTorrent,
  DecompressTorrent,
  CreateTorrent,
  CreateTorrentEx,
  DeleteObsoleteFiles,
  SaveTorrent,
  Count,
};
inline constexpr int kFileStoreEntryCount = int(FileStoreEntry::Count);

using fs_open_torrent_fn = uint32_t (*)(const char* path, CTorrent** out);
using fs_close_torrent_fn = uint32_t (*)(CTorrent* torrent);
using fs_decompress_torrent_fn = uint32_t (*)(const void* data, uint64_t size, CTorrent** out);
using fs_create_torrent_fn = uint32_t (*)(const char* folder, uint64_t resourceId, uint64_t time,
                                          uint8_t contentIdOut[16], fs_progress* progress);
using fs_create_torrent_ex_fn = uint32_t (*)(const char* folder, const char* containerExt, const char* rawExt,
                                             uint64_t resourceId, uint64_t time, uint8_t contentIdOut[16],
                                             fs_progress* progress);
using fs_DeleteObsoleteFiles_fn = uint32_t (*)(const char* folder, fs_progress* progress);
using fs_save_torrent_fn = uint32_t (*)(const char* path, CTorrent* torrent);

// The export name ("fs_open_torrent", ...).
const char* FileStoreEntryName(FileStoreEntry entry);
bool FileStoreEntryBound(FileStoreEntry entry);
void SetFileStoreEntryAddress(FileStoreEntry entry, void* address);
// All seven to null (tests).
void ClearFileStoreEntryPoints();

uint32_t FsOpenTorrent(const char* path, CTorrent** out);
uint32_t FsCloseTorrent(CTorrent* torrent);
uint32_t FsDecompressTorrent(const void* data, uint64_t size, CTorrent** out);
uint32_t FsCreateTorrent(const char* folder, uint64_t resourceId, uint64_t time, uint8_t contentIdOut[16],
                         fs_progress* progress);
uint32_t FsCreateTorrentEx(const char* folder, const char* containerExt, const char* rawExt, uint64_t resourceId,
                           uint64_t time, uint8_t contentIdOut[16], fs_progress* progress);
uint32_t FsDeleteObsoleteFiles(const char* folder, fs_progress* progress);
uint32_t FsSaveTorrent(const char* path, CTorrent* torrent);

}  // namespace kcore
