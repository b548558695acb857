// The files of a folder, reached from the folder's directory descriptor: a file is named by its
// path relative to the folder ("dir/sub/name"), and every open resolves that path beneath the
// folder without following any symbolic link (a link anywhere on the way fails with 1921), so
// names taken from an image or a peer can never reach outside the folder.
//
// Contract:
//  - relative_file_path(folder_string, name): the image's folder string ("\" separated, "" for
//    the root) and the file's name as a relative UTF-8 path, each part cut at 503 units.
//  - open_folder_root(path, fd): the folder itself as an O_PATH directory descriptor.
//  - open_beneath(root, rel, flags, mode, fd): openat2 with RESOLVE_BENEATH and
//    RESOLVE_NO_SYMLINKS. Returns 0 or the Win32 error (2 or 3 when missing, 1921 for a link).
//  - open_parent_beneath(root, rel, dir, leaf): the folder holding rel's last component, opened
//    beneath root as an O_PATH descriptor, and that component ("." for a rel without "/").
//  - open_file_for_write(root, rel, record_size, fd): opens read-write, creating the file when
//    missing (parent folders must exist). When that fails, whatever stands in the way is
//    cleared once: a directory is emptied and removed, a link removed, a read-only file made
//    writable; then one more try. Files above 65,536 bytes are extended at once to the larger of
//    their current size and record_size, rounded up to 4,096, without writing zeros (failures
//    of that step are ignored). Returns 0 or the Win32 error.
//  - finalise_file(fd, size, mtime, attributes): sets the length to size, the access and
//    modification times to mtime (Unix seconds) and the attributes, then closes fd whatever
//    happens. Returns 0 or the Win32 error of the first failed step.
//  - set_times_attributes(fd, mtime, attributes): the access and modification times and the
//    attributes of the open file, as finalise_file sets them; fd stays open.
//  - descriptor_path(fd): a path naming the open descriptor's own entry, for calls that take a
//    path but must reach the very file opened.
//  - set_finalise_fault_for_test(hook): a seam for tests; while set, finalise_file fails with
//    the errno the hook returns (0: no failure). Pass nullptr to remove it.
//
// Thread-safety: works on the caller's descriptors only; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

std::string relative_file_path(std::u16string_view folder_string, std::u16string_view name);
uint32_t open_folder_root(const std::string& path, int* fd);
uint32_t open_beneath(int root, const std::string& rel, int flags, mode_t mode, int* fd);
uint32_t open_parent_beneath(int root, const std::string& rel, int* dir, std::string* leaf);
uint32_t open_file_for_write(int root, const std::string& rel, uint64_t record_size, int* fd);
uint32_t finalise_file(int fd, uint64_t size, uint32_t mtime, uint32_t attributes);
uint32_t set_times_attributes(int fd, uint32_t mtime, uint32_t attributes);
std::string descriptor_path(int fd);
void set_finalise_fault_for_test(int (*hook)());
