// The tag files of one folder's metadata folder, reached through a handle on that folder, as
// the workflows move and delete them. This is the workflows' one seam to the file system for
// tag files.
//
// Contract (ext is a tag file's extension, ".tor" ...; results are Win32 codes):
//  - open(folder): the folder as given, then the metadata folder beneath it without following
//    a symbolic link (a link there is refused with the error of opening it).
//  - create(folder): creates the folder (one level) when it does not exist and the metadata
//    folder beneath it likewise, then opens as open does; the error of the first step that
//    fails.
//  - exists(ext): a directory entry of that name, whatever it is (a link counts itself).
//  - make_normal(ext): a regular file gets its owner's write permission back; any other entry
//    (a link above all: its target is never touched) is left as it is. 0, or 2 when there is no
//    such entry.
//  - remove(ext) deletes the entry itself (a link, not its target); a folder is not removed
//    (its error). move(from, to) renames within the metadata folder and never replaces an
//    existing `to` (80 then).
//  - write_test(): creates a probe file of this process's own name beside the tag files
//    (exclusive, so no file of the service is ever truncated) and deletes it; the error of the
//    creation, e.g. 5 on a folder that cannot be written.
//
// Thread-safety: one object per workflow call; the calls on one folder are the caller's to
// serialise (the host does).
#pragma once

#include <cstdint>
#include <string_view>

#include "swarmelapi/workflow/folder_path.h"

namespace swarmelapi {

class MetadataFolder {
 public:
  MetadataFolder() = default;
  ~MetadataFolder();
  MetadataFolder(const MetadataFolder&) = delete;
  MetadataFolder& operator=(const MetadataFolder&) = delete;

  static uint32_t open(const FolderPathText& folder, MetadataFolder& out);
  static uint32_t create(const FolderPathText& folder, MetadataFolder& out);

  bool exists(std::string_view ext) const;
  uint32_t make_normal(std::string_view ext) const;
  uint32_t remove(std::string_view ext) const;
  uint32_t move(std::string_view from, std::string_view to) const;
  uint32_t write_test() const;

 private:
  int fd_ = -1;
};

}  // namespace swarmelapi
