// The folder an update works on, reached only beneath its root: every path below comes from an
// image (folder string and name) and is opened with the kernel refusing ".." and symbolic links
// anywhere on the way, so no name can lead a write, link, rename or delete outside the folder.
// Names are matched with A-Z folded: an existing entry keeps its spelling on disk.
//
// Contract:
//  - open(root): the folder, which must exist. Returns 0 or the Win32 error.
//  - rel_path(folder_string, name): the relative UTF-8 path, "\" turned into "/", each existing
//    component spelled as on disk (the exact name, else the only folded match), missing ones as
//    given. Each folder is listed once per run; names this run creates take the spelling first
//    handed out, so two spellings that fold together never both reach the disk.
//  - make_folders(folder_string): creates each missing folder on the way; a file, link or other
//    non-folder in the way is deleted first. Returns 0 or the Win32 error.
//  - open_read(rel): read-only, the last component not followed. open_update(rel, size): read
//    and write, created when missing; what stands in the way (a folder, a link, a read-only
//    file) is cleared once; a file above 65,536 bytes is grown to its size rounded up to 4,096.
//    create_new(rel): whatever stands there is deleted and an empty file created.
//  - remove(rel): deletes a file or link, or empties and removes a folder. 0 when nothing was
//    there.
//  - hard_link / copy_file / rename_entry: between two relative paths; copy_file keeps the
//    source's modification time and attribute word.
//  - finalise(fd, size, mtime, attributes): length, times and attribute word, then closes fd.
//  - attributes(fd, st): the attribute word as images record it.
//
// Thread-safety: one FolderRoot per run; its calls may run on any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace swarmel {

class FolderRoot {
 public:
  FolderRoot() = default;
  ~FolderRoot();
  FolderRoot(const FolderRoot&) = delete;
  FolderRoot& operator=(const FolderRoot&) = delete;

  uint32_t open(const std::string& root);
  const std::string& path() const { return root_; }
  dev_t device() const { return device_; }

  std::string rel_path(std::u16string_view folder_string, std::u16string_view name) const;
  uint32_t make_folders(std::u16string_view folder_string);

  uint32_t open_read(const std::string& rel, int* fd) const;
  uint32_t open_update(const std::string& rel, uint64_t size, int* fd);
  uint32_t create_new(const std::string& rel, int* fd);
  uint32_t remove(const std::string& rel);
  uint32_t hard_link(const std::string& from, const std::string& to);
  uint32_t copy_file(const std::string& from, const std::string& to);
  uint32_t rename_entry(const std::string& from, const std::string& to);

  static uint32_t finalise(int fd, uint64_t size, uint32_t mtime, uint32_t attributes);
  static uint32_t set_times_attributes(int fd, uint32_t mtime, uint32_t attributes);
  static uint32_t attributes(int fd, const struct stat& st);

 private:
  uint32_t open_beneath(const std::string& rel, int flags, mode_t mode, int* fd) const;
  // The folder holding rel's last component, as an O_PATH descriptor; leaf = that component.
  uint32_t open_parent(const std::string& rel, int* dir, std::string* leaf) const;
  // Opens the folders holding `from` and `to` and runs op(from_dir, from_leaf, to_dir, to_leaf),
  // which returns an errno (0 for success). Returns 0 or the Win32 error.
  uint32_t between_parents(const std::string& from, const std::string& to,
                           const std::function<int(int, const char*, int, const char*)>& op) const;

  struct Listing {
    std::unordered_set<std::string> exact;
    std::unordered_map<std::string, std::string> by_folded;  // "" when two names fold together
  };
  Listing& listing(const std::string& dir) const;

  std::string root_;
  mutable std::mutex names_mutex_;
  mutable std::unordered_map<std::string, Listing> listings_;
  int fd_ = -1;
  dev_t device_ = 0;
};

}  // namespace swarmel
