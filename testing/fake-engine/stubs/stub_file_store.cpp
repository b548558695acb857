// A stand-in libswarmelcore.so for the binding tests: the file store's export names the host
// binds, each answering 50 (not supported).
#include <cstdint>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT uint32_t fs_open_torrent(const char*, void**) { return 50; }
STUB_EXPORT uint32_t fs_close_torrent(void*) { return 0; }
STUB_EXPORT uint32_t fs_decompress_torrent(const void*, uint64_t, void**) { return 50; }
STUB_EXPORT uint32_t fs_create_torrent(const char*, uint64_t, uint64_t, uint8_t*, void*) { return 50; }
STUB_EXPORT uint32_t fs_create_torrent_ex(const char*, const char*, const char*, uint64_t, uint64_t, uint8_t*, void*) {
  return 50;
}
STUB_EXPORT uint32_t fs_DeleteObsoleteFiles(const char*, void*) { return 50; }
STUB_EXPORT uint32_t fs_save_torrent(const char*, void*) { return 50; }
