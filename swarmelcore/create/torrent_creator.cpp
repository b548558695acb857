/*
 * Turns a folder into a pair of tag files, the container and the raw image. The short export fixes
 * the extensions and calls the longer one, which checks the pointers and fills a request for
 * create_torrent. There the folder is walked, laid out as an image in memory, hashed into that
 * image's sector records, validated and only then written to disk. Old tag files are deleted last,
 * so a refusal or cancel before writing leaves the earlier files alone. The caller's progress
 * struct is passed through and its callback runs at the start, from the hashing and at the end.
 */
#include "swarmelcore/create/torrent_creator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "enginecommon/log_writer.h"
#include "enginecommon/make_long_path.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelcore/base/log_error.h"
#include "swarmelcore/create/creation_exports.h"
#include "swarmelcore/create/creation_layout.h"
#include "swarmelcore/create/folder_walk.h"
#include "swarmelcore/create/sector_hasher.h"
#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/seal_image.h"
#include "enginecommon/tag_path.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"

namespace swarmel {
namespace {

// Tag files of an earlier update or transfer that a fresh image makes stale.
constexpr const char* kStaleExtensions[] = {".crc", ".tor.bak", ".fpt.bak"};

// The folder's absolute path, normalised without touching the file system ("." and empty parts
// dropped, ".." taking away the part before it), as the path-size hint counts it.
std::string absolute_folder(const std::string& folder) {
  // Example: with the current directory /home/u, "../games/./x//" becomes /home/u/../games/./x//
  // and then /home/games/x.
  std::string joined = folder;
  if (folder.empty() || folder[0] != '/') {
    // The buffer doubles only while getcwd reports that it is too small.
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr && errno == ERANGE) cwd.resize(cwd.size() * 2);
    joined = std::string(cwd.data()) + "/" + folder;
  }
  // The parts are views into joined, which must stay unchanged until out has been built.
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root has nothing to take away and is dropped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) (out += '/') += p;
  return out.empty() ? "/" : out;
}

// Extensions are appended to the tag path, so a slash would name a file in another folder.
bool valid_extension(const std::string& ext) { return ext.find('/') == std::string::npos; }

// Runs when the new pair is already in place, so a failed delete is logged and does not fail the
// creation. A file that is absent is no error.
void delete_stale_tag_files(const TagPath& tag) {
  for (const char* ext : kStaleExtensions) {
    const std::string path = tag.with(ext);
    struct stat st {};
    // lstat looks at the entry itself: a link is unlinked as a link, and its target's attributes
    // are left alone.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) reset_windows_attributes(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) log_error(platform::errnoToWin32(errno), "delete", path);
  }
}

// Sets access and modification time alike, in whole seconds.
uint32_t set_container_times(const std::string& path, uint64_t time) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(time);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) == 0) return 0;
  uint32_t rc = platform::errnoToWin32ForPath(errno, path);
  log_error(rc, "set time", path);
  return rc;
}

// Takes over the image. The times are set after sealing, since writing the file would change them
// again, and the id is handed out last, so the caller's buffer is untouched by a failure here.
uint32_t write_tag_files(const TagPath& tag, const CreateRequest& req, TorrentImage&& image,
                         uint8_t content_id_out[16]) {
  std::unique_ptr<ctorrent> t;
  if (uint32_t rc = ctorrent::create(std::move(image), t)) return rc;
  if (uint32_t rc = seal_folder_image(tag, *t, req.container_ext, req.raw_ext)) return rc;
  if (req.time != 0)
    if (uint32_t rc = set_container_times(tag.with(req.container_ext), req.time)) return rc;
  t->get_content_id(content_id_out);
  return 0;
}

}  // namespace

// Expects content_id_out, progress and its callback to be set; only the export checks them. A
// refusal up to the layout returns before the first callback.
uint32_t create_torrent(const CreateRequest& req, uint8_t content_id_out[16], fs_progress* progress) {
  // The raw image is written under its name with the seal's suffix first: that must not be
  // the container's name.
  if (!valid_extension(req.container_ext) || !valid_extension(req.raw_ext) || req.container_ext == req.raw_ext ||
      req.container_ext == req.raw_ext + std::string(kSealTempSuffix))
    return platform::kErrorInvalidParameter;
  TagPath tag;
  if (uint32_t rc = TagPath::create(req.folder, tag)) return rc;
  ::mkdir(tag.metadata_folder().c_str(), 0755);  // an existing one stays; a failure shows when writing

  std::u16string base;
  if (uint32_t rc = make_long_path(platform::utf8ToUtf16(absolute_folder(req.folder)), base)) return rc;
  FolderListing listing;
  if (uint32_t rc = walk_folder(tag.root(), base, listing)) return rc;
  // Also covers a folder that has files but only empty ones.
  if (listing.total_bytes == 0) return platform::kErrorEmpty;

  CreationLayout layout;
  if (uint32_t rc = lay_out_image(listing, req.resource_id, req.time, layout)) {
    log_error(rc, "index", req.folder);
    return rc;
  }
  // Built in record order: order[r] gives the position in the walk's list, while first_sector is
  // indexed by the record r itself. Folder path and name are joined without a slash, so the path
  // must end in one.
  std::vector<HashFile> files(layout.order.size());
  for (size_t r = 0; r < files.size(); ++r) {
    const WalkFile& f = listing.files[layout.order[r]];
    files[r] = {listing.folders[f.folder].path + f.disk_name, f.size, layout.first_sector[r]};
  }
  // The hash list has its own copies of the paths, so the walk's memory can go before the long
  // part begins.
  listing = {};

  progress_begin(progress, 0, static_cast<uint32_t>(files.size()), load_u64(layout.image.data() + header::kTotalBytes));
  // The return value is not used here or at the end call; a cancel takes effect during hashing.
  progress->callback(progress);
  SectorPair totals;
  // The hasher writes the sector records in place, so the image buffer must not be resized while
  // it runs.
  const uint32_t rc = hash_sectors(files, layout.image.data() + kImageHeaderSize, req.threads, progress, totals);
  if (rc == 0 || rc == platform::kErrorCancelled) {
    // A packed total of 50000 for 200000 raw bytes gives 25.00. With nothing counted the ratio is
    // set to 100, which also avoids a division by zero.
    const double ratio = totals.raw == 0 ? 100.0 : 100.0 * static_cast<double>(totals.packed) / static_cast<double>(totals.raw);
    log_printf(0, "%s%.2f%%\r\n", req.folder.c_str(), ratio);
  }
  if (rc != 0) return rc;

  TorrentImage image;
  // Validation also yields the position of the file table, which the image needs, so it comes
  // before the bytes are moved out of the layout.
  auto file_table = validate_torrent_image(layout.image.data(), layout.image.size());
  const std::string fpt = tag.with(req.raw_ext);
  if (!file_table) {
    log_error(platform::kErrorInvalidIndex, "validate", fpt);
    save_raw_image(fpt, layout.image.data());
    return platform::kErrorInvalidIndex;
  }
  image.bytes = std::move(layout.image);
  image.file_table = *file_table;
  if (uint32_t w = write_tag_files(tag, req, std::move(image), content_id_out)) return w;
  // Only after the new pair is written: until then these files may still belong to the current
  // image.
  delete_stale_tag_files(tag);

  // Brings the counters to their final values first, so the last callback reports the finished
  // state.
  progress_finish_counters(progress);
  progress->callback(progress);
  return 0;
}

}  // namespace swarmel

FS_EXPORT uint32_t fs_create_torrent(const char* folder, uint64_t resource_id, uint64_t time,
                                     uint8_t content_id_out[16], fs_progress* progress) {
  return fs_create_torrent_ex(folder, ".tor", ".fpt", resource_id, time, content_id_out, progress);
}

FS_EXPORT uint32_t fs_create_torrent_ex(const char* folder, const char* container_ext, const char* raw_ext,
                                        uint64_t resource_id, uint64_t time, uint8_t content_id_out[16],
                                        fs_progress* progress) {
  // The strings are checked before they are copied into the request, because building a
  // std::string from a null pointer is undefined. The thread count is not set and stays at one per
  // core.
  if (folder == nullptr || container_ext == nullptr || raw_ext == nullptr || content_id_out == nullptr ||
      progress == nullptr || progress->callback == nullptr)
    return platform::kErrorInvalidParameter;
  swarmel::CreateRequest req;
  req.folder = folder;
  req.container_ext = container_ext;
  req.raw_ext = raw_ext;
  req.resource_id = resource_id;
  req.time = time;
  return swarmel::create_torrent(req, content_id_out, progress);
}
