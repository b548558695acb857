// Indexing folders: results and files of success, refusal and cancel, progress on the caller's
// thread, entries that are skipped, and the same bytes with one thread or many.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "enginecommon/log_writer.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "swarmelcore/create/creation_exports.h"
#include "swarmelcore/create/sector_hasher.h"
#include "swarmelcore/create/torrent_creator.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelcore/image/file_attributes.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/image/seal_image.h"
#include "enginecommon/tag_path.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"
#include "testing/filestore/image_builder.h"

namespace fs = std::filesystem;
using namespace swarmel;

namespace {

// The tag files sit in a folder named after the tag and use the tag again as their base name, so
// dir + "/" + kTag + ".tor" is the container's full path.
const std::string kTag = std::string(kMetadataTag) + "/" + kMetadataTag;

// Makes the parent folders as needed and replaces an existing file whole. The temporary stream
// closes at the end of its statement, so an indexing run that follows reads the full data.
void put(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

using testimg::random_bytes;
using testimg::read_text;

// Records each callback and can cancel at a given call (1 = the start call).
struct Progress {
  // The constructor stores this object's address in p.context, so a Progress has to stay where it
  // was made: the callback of a copy would still record into the original.
  fs_progress p{};
  std::vector<fs_progress> calls;
  std::vector<std::thread::id> threads;
  // The count is compared after the call has been recorded, so it is at least 1 and a cancel_at of
  // 0 never cancels.
  size_t cancel_at = 0;
  Progress() {
    p.context = reinterpret_cast<uintptr_t>(this);
    p.callback = [](fs_progress* q) {
      auto* self = reinterpret_cast<Progress*>(q->context);
      // Stores a copy, because the same struct is passed again with other counters and the tests
      // compare one call with the next.
      self->calls.push_back(*q);
      self->threads.push_back(std::this_thread::get_id());
      return self->calls.size() == self->cancel_at ? 1 : 0;
    };
  }
};

// Goes to create_torrent directly instead of through an export, since only the request carries a
// thread count. The resource id is fixed so that a test can look for it in the image header.
uint32_t create(const std::string& dir, Progress& progress, uint8_t id[16], unsigned threads = 0, uint64_t time = 0) {
  CreateRequest req;
  req.folder = dir;
  req.threads = threads;
  req.time = time;
  req.resource_id = 8049;
  return create_torrent(req, id, &progress.p);
}

// A game-like folder: sizes around the sector edges, equal sizes, nested folders.
std::string game_folder(const std::string& name) {
  const std::string dir = testimg::fresh_dir(name);
  // These twelve files and the two maps below make 14 files with 716688 bytes in all. The two
  // files of 5000 bytes differ in content, because the index also seeds the random data.
  const size_t sizes[] = {0, 1, 36, 37, 5000, 5000, 32768, 32769, 65536, 65537, 100000, 300001};
  // Every third file (f0, f3, f6, f9) goes into the root and the others into data, so both levels
  // hold small and large files.
  for (size_t i = 0; i < std::size(sizes); ++i)
    put(dir + (i % 3 ? "/data/" : "/") + "f" + std::to_string(i) + ".bin", random_bytes(sizes[i], unsigned(i)));
  put(dir + "/data/maps/zeros.map", std::string(70000, '\0'));
  put(dir + "/data/maps/Level1.txt", std::string(40000, 'L') + "end");
  return dir;
}

}  // namespace

// Runs one creation with all settings given, then reads both tag files back and checks them
// against each other, the returned id and the recorded progress calls. A second run on the same
// folder covers the time of 0.
TEST(TorrentCreation, WritesCompleteImageAndNormalisedContainer) {
  const std::string dir = game_folder("create_ok");
  // Planted before the run, so that their absence afterwards shows the creation removed them.
  for (const char* stale : {".crc", ".tor.bak", ".fpt.bak"}) put(dir + "/" + kTag + stale, "old");
  Progress progress;
  uint8_t id[16];
  ASSERT_EQ(create(dir, progress, id, 16, 1600000000), 0u);

  for (const char* stale : {".crc", ".tor.bak", ".fpt.bak"}) EXPECT_FALSE(fs::exists(dir + "/" + kTag + stale)) << stale;
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/" + kTag + ".tor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1600000000);

  TorrentImage fpt, tor;
  ASSERT_EQ(load_torrent_image(dir + "/" + kTag + ".fpt", fpt), 0u);
  ASSERT_EQ(load_torrent_image(dir + "/" + kTag + ".tor", tor), 0u);
  // Both files begin with the 16 bytes of the content id, which is what lets a loader tell that
  // they belong together.
  EXPECT_EQ(std::memcmp(fpt.bytes.data(), id, 16), 0);
  EXPECT_EQ(std::memcmp(tor.bytes.data(), id, 16), 0);
  EXPECT_EQ(fs::file_size(dir + "/" + kTag + ".fpt") % 4096, 0u);
  EXPECT_EQ(load_u32(fpt.bytes.data() + header::kResourceId), 8049u);
  EXPECT_EQ(load_u32(fpt.bytes.data() + header::kCreatedTime), 1600000000u);
  const uint32_t files = load_u32(fpt.bytes.data() + header::kFileCount);
  EXPECT_EQ(files, 14u);
  for (uint32_t r = 0; r < files; ++r) {
    // File records are 32 bytes long; the fields read here are the first sector index at offset 0,
    // the state at 4 and the size at 8.
    const uint32_t rec = fpt.file_table + 32 * r;
    EXPECT_EQ(load_u32(fpt.bytes.data() + rec + 4), 0u) << "complete in the raw image";
    EXPECT_EQ(load_u32(tor.bytes.data() + rec + 4), kStateNotFinal) << "normalised in the container";
    const uint64_t size = load_u64(fpt.bytes.data() + rec + 8);
    const uint32_t first = load_u32(fpt.bytes.data() + rec);
    // Sector records follow the 80-byte header, 40 bytes each, with the flags in byte 38. For a
    // first sector of 3 the flag byte is at 80 + 120 + 38 = 238. Files of up to 36 bytes are left
    // out of this check.
    if (size > 36) {
      EXPECT_TRUE(fpt.bytes[80 + 40 * first + 38] & kSectorPresent);
      EXPECT_FALSE(tor.bytes[80 + 40 * first + 38] & kSectorPresent);
    }
  }

  // Start call, progress calls, end call: all on this thread, counters as the rule sets them.
  ASSERT_GE(progress.calls.size(), 3u);
  for (auto t : progress.threads) EXPECT_EQ(t, std::this_thread::get_id());
  const fs_progress& start = progress.calls.front();
  EXPECT_EQ(start.items_total, 14u);
  EXPECT_EQ(start.bytes_total, load_u64(fpt.bytes.data() + header::kTotalBytes));
  // One sum covers three counters: nothing may be counted as done before the first sector is read.
  EXPECT_EQ(start.items_done + start.bytes_done + start.bytes_reported, 0u);
  const fs_progress& end = progress.calls.back();
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.files_complete, 14u);
  EXPECT_EQ(end.items_done, 14u);
  EXPECT_EQ(end.bytes_complete, end.bytes_total);
  EXPECT_EQ(end.bytes_done, end.bytes_total);
  // Compares each progress call with the one before it and leaves out the last call, which is the
  // end call checked above.
  for (size_t i = 1; i + 1 < progress.calls.size(); ++i)
    EXPECT_GE(progress.calls[i].bytes_done, progress.calls[i - 1].bytes_done);

  // A time of 0 stores 0 and leaves the container's times to the moment of writing.
  Progress again;
  ASSERT_EQ(create(dir, again, id), 0u);
  ASSERT_EQ(::stat((dir + "/" + kTag + ".tor").c_str(), &st), 0);
  // The minute of slack allows for a slow run and for coarse file times.
  EXPECT_GT(st.st_mtime, ::time(nullptr) - 60);
}

// Both runs pass a time of 0, which is stored as 0, so the clock cannot make the images differ.
// The second run also starts with the first run's tag files in place; equal bytes therefore show
// that those are not indexed as content.
TEST(TorrentCreation, SameBytesWithOneThreadOrMany) {
  const std::string dir = game_folder("create_threads");
  // Sizes run from 1000 to 309841 bytes, so that many threads finish their work in a varying
  // order. Seeds 100 to 139 stay clear of those used by the game folder.
  for (int i = 0; i < 40; ++i) put(dir + "/many/m" + std::to_string(i), random_bytes(1000 + 7919 * i, 100 + i));
  uint8_t one[16], many[16];
  Progress p1, p16;
  ASSERT_EQ(create(dir, p1, one, 1), 0u);
  // Read before the second run, which writes to the same two paths.
  const std::string fpt = read_text(dir + "/" + kTag + ".fpt"), tor = read_text(dir + "/" + kTag + ".tor");
  ASSERT_EQ(create(dir, p16, many, 16), 0u);
  EXPECT_EQ(std::memcmp(one, many, 16), 0);
  EXPECT_EQ(read_text(dir + "/" + kTag + ".fpt"), fpt);
  EXPECT_EQ(read_text(dir + "/" + kTag + ".tor"), tor);
  // The callbacks see the same sequence whatever the thread count.
  ASSERT_EQ(p1.calls.size(), p16.calls.size());
  for (size_t i = 0; i < p1.calls.size(); ++i) EXPECT_EQ(p1.calls[i].bytes_done, p16.calls[i].bytes_done);
}

// Each case fills an empty folder so that indexing must fail before the start call. That is why no
// callback may be recorded, while the metadata folder, made before the walk, does exist.
TEST(TorrentCreation, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    // Puts the case's files into the folder; doing nothing here is the empty folder.
    std::function<void(const std::string&)> fill;
    uint32_t rc;
  };
  // Codes are Win32 error numbers. A folder whose files are all empty is refused like one without
  // files, because the check is on the total of bytes. The pairs that differ only in case need a
  // file system that keeps them apart; otherwise the second file would replace the first.
  const std::vector<Case> cases = {
      {"empty folder", [](const std::string&) {}, 4306},
      {"only empty files", [](const std::string& d) { put(d + "/a", ""); put(d + "/sub/b", ""); }, 4306},
      {"only skipped names", [](const std::string& d) { put(d + "/sub/THUMBS.DB", "x"); }, 4306},
      {"files equal after folding", [](const std::string& d) { put(d + "/x/Game.EXE", "1"); put(d + "/x/game.exe", "2"); }, 183},
      {"folder and file equal after folding", [](const std::string& d) { put(d + "/Sub/a", "1"); put(d + "/sub", "2"); }, 183},
      {"name that is not UTF-8", [](const std::string& d) { put(d + "/ok.txt", "1"); put(d + "/bad\xff.txt", "2"); }, 1113},
      {"name holding the image separator", [](const std::string& d) { put(d + "/a\\b.txt", "1"); }, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = testimg::fresh_dir("create_refused");
    c.fill(dir);
    Progress progress;
    uint8_t id[16];
    // Uses the public export, so these refusals are checked with the default extensions and its
    // argument checks in the path.
    EXPECT_EQ(fs_create_torrent(dir.c_str(), 0, 0, id, &progress.p), c.rc);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(fs::is_directory(dir + "/" + kMetadataTag));
    EXPECT_FALSE(fs::exists(dir + "/" + kTag + ".fpt"));
    EXPECT_FALSE(fs::exists(dir + "/" + kTag + ".tor"));
  }
  Progress progress;
  uint8_t id[16];
  const std::string dir = game_folder("create_bad_args");
  // An extension is appended to the tag path, so one holding a slash could lead out of the
  // metadata folder.
  EXPECT_EQ(fs_create_torrent_ex(dir.c_str(), "/../../x", ".fpt", 0, 0, id, &progress.p), 87u);
  EXPECT_EQ(fs_create_torrent_ex(dir.c_str(), ".fpt.new", ".fpt", 0, 0, id, &progress.p), 87u)
      << "the container would be the raw image's temporary";
  // The remaining calls cover a missing output buffer (87) and a folder that does not exist (3).
  EXPECT_EQ(fs_create_torrent(dir.c_str(), 0, 0, nullptr, &progress.p), 87u);
  EXPECT_EQ(fs_create_torrent((dir + "/missing").c_str(), 0, 0, id, &progress.p), 3u);
}

// Old files survive because a cancelled hash returns before anything is written, and the stale
// files are deleted only after a new pair is in place. One and sixteen threads must both stop at
// the same call.
TEST(TorrentCreation, CancelAtFirstProgressCallKeepsOldFiles) {
  for (unsigned threads : {1u, 16u}) {
    SCOPED_TRACE(threads);
    const std::string dir = game_folder("create_cancel");
    for (const char* old : {".crc", ".tor.bak", ".fpt.bak"}) put(dir + "/" + kTag + old, "old");
    Progress progress;
    progress.cancel_at = 2;  // the first call after the start call
    uint8_t id[16];
    EXPECT_EQ(create(dir, progress, id, threads), 1223u);
    EXPECT_EQ(progress.calls.size(), 2u) << "no end call after a cancel";
    // Read from the live struct and not from a recorded copy, since no further callback reports
    // the final status.
    EXPECT_EQ(progress.p.status, -1);
    EXPECT_FALSE(fs::exists(dir + "/" + kTag + ".fpt"));
    EXPECT_FALSE(fs::exists(dir + "/" + kTag + ".tor"));
    for (const char* old : {".crc", ".tor.bak", ".fpt.bak"}) EXPECT_EQ(read_text(dir + "/" + kTag + old), "old");
  }
}

// A kill anywhere in writing the two tag files: the next loader finds a pair naming one
// ContentId, the old one until the new container is in place and the new one from then on.
TEST(TorrentCreation, AKillBetweenTheTagFilesLeavesAPair) {
  struct Case {
    const char* what;
    // With three stages per file, calls 1 to 3 belong to the raw image under its temporary name
    // and calls 4 to 6 to the container. Call 6 thus stops just before the new container appears,
    // so the old pair still counts.
    int replace_call;  // kill at this stage call of the atomic replaces (1-based), 0: not there
    bool between_renames;
    bool new_pair;
    bool open_first = false;  // the first loader is the folder opened for serving, not an import
  };
  // Three stages per replaced file (part written, written, before its rename).
  const Case cases[] = {
      {"first file half written", 1, false, false},
      {"first file written, not renamed", 3, false, false},
      {"second file half written", 4, false, false},
      {"second file written, not renamed", 6, false, false},
      {"between the container and the raw image", 0, true, true},
      {"between the container and the raw image, then opened", 0, true, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case has a folder of its own, so what one kill leaves behind cannot reach the next.
    const std::string dir = testimg::fresh_dir("create_killed" + std::to_string(n++));
    put(dir + "/a.bin", random_bytes(50000, 1));
    put(dir + "/b.txt", "first");
    Progress first;
    uint8_t old_id[16];
    ASSERT_EQ(create(dir, first, old_id, 1), 0u);
    // One byte longer than "first": the total goes from 50005 to 50006 and the content id changes,
    // so old and new images can be told apart by either.
    put(dir + "/b.txt", "second");

    // The creation runs in a child process so that it can really end halfway. The fault hooks are
    // set in the child alone and do not exist in the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Static because the hook below captures nothing and can still reach them. A kill_at of 0
      // never matches, as the count is raised to 1 before the first comparison.
      static int calls = 0, kill_at = 0;
      kill_at = c.replace_call;
      platform::setReplaceFaultForTest([](platform::ReplaceStage) {
        // _exit ends the process without destructors, exit handlers or buffer flushes, which is as
        // close to a kill as the test can get while still choosing the exit status.
        if (++calls == kill_at) ::_exit(0);
        return 0;
      });
      if (c.between_renames) set_seal_rename_hook_for_test([] { ::_exit(0); });
      Progress again;
      uint8_t id[16];
      create(dir, again, id, 1);
      ::_exit(3);  // the kill point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 comes from a kill point; 3 means the creation ran past it, and a signal fails the
    // first half of the condition.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;

    TorrentImage tor;
    // Loaded before any repair by a loader, so it is the container exactly as the kill left it and
    // the reference for the id below.
    ASSERT_EQ(load_torrent_image(dir + "/" + kTag + ".tor", tor), 0u) << c.what;
    if (c.open_first) {
      IFolder* f = nullptr;
      EXPECT_EQ(fs_open_folder(tor.bytes.data(), dir.c_str(), nullptr, 0, 0, &f), 0u) << c.what;
      if (f != nullptr) fs_close_folder(f);
    }
    uint8_t fpt_id[16];
    uint64_t totals[2];
    ASSERT_EQ(fs_import_folder(dir.c_str(), fpt_id, totals), 0u) << c.what;
    EXPECT_EQ(testimg::hex(fpt_id, 16), testimg::hex(tor.bytes.data(), 16)) << c.what;
    // The id differs from the first run's exactly when the kill came after the new container was
    // in place.
    EXPECT_EQ(std::memcmp(fpt_id, old_id, 16) != 0, c.new_pair) << c.what;
    EXPECT_EQ(totals[1], c.new_pair ? 50006u : 50005u) << c.what << ": the raw image is complete";
    // Whether the loader put the waiting raw image in place or discarded it, the temporary name
    // must be gone.
    EXPECT_FALSE(fs::exists(dir + "/" + kTag + ".fpt.new")) << c.what;
  }
}

// Surrounds two ordinary files with entries of other kinds. Following any of the links would add
// files or bytes to the counts checked below.
TEST(TorrentCreation, SpecialEntriesAreSkippedNotOpened) {
  const std::string outside = testimg::fresh_dir("create_special_outside");
  put(outside + "/secret", "secret outside the folder");  // small enough to travel inline
  put(outside + "/big.bin", random_bytes(40000, 2));
  const std::string dir = testimg::fresh_dir("create_special");
  put(dir + "/real.bin", random_bytes(50000, 1));
  put(dir + "/sub/inner.txt", "inner");
  // Opening a pipe for reading blocks while it has no writer, so a walk that opened this entry
  // could hang the test.
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
  fs::create_symlink(dir + "/nowhere", dir + "/dangling");
  // Points from sub back to the folder itself, so a walk that followed it would go round in
  // circles.
  fs::create_directory_symlink("..", dir + "/sub/loop");
  fs::create_symlink("real.bin", dir + "/alias.bin");
  fs::create_symlink(outside + "/secret", dir + "/secret");
  fs::create_symlink(outside + "/big.bin", dir + "/sub/big.bin");
  fs::create_directory_symlink(outside, dir + "/linked");
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir + "/sock";
  // The address field is short. With a longer temporary path the socket is left out and the rest
  // of the test still runs; the strict comparison keeps room for the closing zero byte.
  if (sock_path.size() < sizeof addr.sun_path) {
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  Progress progress;
  uint8_t id[16];
  ASSERT_EQ(create(dir, progress, id), 0u);
  ::close(sock);
  TorrentImage image;
  ASSERT_EQ(load_torrent_image(dir + "/" + kTag + ".fpt", image), 0u);
  // real.bin and sub/inner.txt: no link is followed, to a file or a folder, inside or out.
  EXPECT_EQ(load_u32(image.bytes.data() + header::kFileCount), 2u);
  EXPECT_EQ(load_u32(image.bytes.data() + header::kStringCount), 2u);
  // 50000 bytes of real.bin and 5 of sub/inner.txt.
  EXPECT_EQ(load_u64(image.bytes.data() + header::kTotalBytes), 50005u);
  TorrentImage shipped;  // the container handed to peers
  ASSERT_EQ(load_torrent_image(dir + "/" + kTag + ".tor", shipped), 0u);
  const std::string text(shipped.bytes.begin(), shipped.bytes.end());
  // The outside text is 25 bytes, within the size that is stored inline, so a followed link would
  // show it in plain form in the container.
  EXPECT_EQ(text.find("secret outside"), std::string::npos);

  // A link put in a listed file's place after the walk is not read through either.
  std::vector<uint8_t> records(kSectorRecordSize);
  SectorPair totals;
  fs_progress quiet{};
  quiet.callback = [](fs_progress*) { return 0; };
  // Calls the hasher directly because the walk would already have dropped the link. This stands
  // for a file that was listed and then swapped, so the refusal has to come from opening it.
  EXPECT_EQ(hash_sectors({{dir + "/secret", 26, 0}}, records.data(), 1, &quiet, totals), 1921u);
}

// Each change is followed by a new stat, since the attributes are read from the stored word and
// the mode passed in, and an old mode would give an old answer.
TEST(FileAttributes, StoredWordOrDerivedFromMode) {
  const std::string dir = testimg::fresh_dir("attributes");
  const std::string path = dir + "/f";
  put(path, "x");
  struct stat st {};
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // With no stored word the value comes from the mode: 0x20 (archive) plus 0x01 (read-only), as no
  // write bit is set.
  EXPECT_EQ(read_windows_attributes(path, st), 0x21u);

  ASSERT_EQ(write_windows_attributes(path, 0x2022), 0u);  // hidden, archive: writable again
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  const uint32_t word = read_windows_attributes(path, st);
  if (word != 0x20) {  // 0x20: this file system keeps no user xattrs
    EXPECT_EQ(word, 0x2022u);
  }

  // Read-only is mirrored in the mode, so all three write bits must go.
  ASSERT_EQ(write_windows_attributes(path, 0x21), 0u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
  // A reset undoes both parts: the file is writable again and reads as plain 0x20.
  ASSERT_EQ(reset_windows_attributes(path), 0u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(read_windows_attributes(path, st), 0x20u);
  EXPECT_EQ(reset_windows_attributes(dir + "/missing"), 2u);
}

// Three runs share one log: a complete one, a cancelled one and a refused one. The first two must
// each leave a ratio line, the third an error line.
TEST(TorrentCreation, RatioLineEvenAfterCancelAndRefusalsLogged) {
  const std::string dir = testimg::fresh_dir("create_log");
  put(dir + "/random.bin", random_bytes(300000, 3));
  put(dir + "/zeros.bin", std::string(100000, '\0'));
  const std::string log_path = testimg::fresh_dir("create_log_file") + "/library.log";
  ASSERT_TRUE(library_log().open(log_path));
  Progress done, cancelled;
  cancelled.cancel_at = 2;
  uint8_t id[16];
  EXPECT_EQ(create(dir, done, id), 0u);
  EXPECT_EQ(create(dir, cancelled, id), 1223u);
  // Equal to random.bin once case is folded, so the next run is refused with 183.
  put(dir + "/RANDOM.bin", "x");
  Progress refused;
  EXPECT_EQ(create(dir, refused, id), 183u);
  library_log().close();

  const std::string bytes = read_text(log_path);
  // The log holds UTF-16 text, so its bytes are copied into 16-bit units before searching.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  // Random data does not shrink and a uniform sector is not counted: 100.00 both times.
  const std::u16string ratio = platform::utf8ToUtf16(dir) + u"100.00%\r\n";
  const size_t first = text.find(ratio);
  ASSERT_NE(first, std::u16string::npos);
  // Searching from one past the first hit finds the second run's line.
  EXPECT_NE(text.find(ratio, first + 1), std::u16string::npos) << "logged after the cancel too";
  EXPECT_NE(text.find(u"err(183): same folded name(" + platform::utf8ToUtf16(dir)), std::u16string::npos);

  // Cancelled at the first progress call: the one request issued is still read and signed, so
  // the ratio is that of its sector (two byte values, compressed), not the 100 of nothing read.
  const std::string ab_dir = testimg::fresh_dir("create_log_ab");
  std::string ab = random_bytes(300000, 4);
  // Keeps one random bit per byte: the data shrinks well under compression, yet its sectors are
  // not uniform and therefore count towards the ratio.
  for (char& c : ab) c = (c & 1) ? 'a' : 'b';
  put(ab_dir + "/ab.txt", ab);
  ASSERT_TRUE(library_log().open(log_path));
  Progress stopped;
  stopped.cancel_at = 2;
  EXPECT_EQ(create(ab_dir, stopped, id), 1223u);
  library_log().close();
  std::vector<uint8_t> packed(compressBound(kSectorBytes));
  uLongf packed_len = packed.size();
  // Repeats the compression of the first sector with the same library to get the expected size, so
  // no fixed percentage has to be kept here.
  ASSERT_EQ(compress2(packed.data(), &packed_len, reinterpret_cast<const Bytef*>(ab.data()), kSectorBytes,
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.2f%%\r\n", 100.0 * static_cast<double>(packed_len) / kSectorBytes);
  const std::string ab_bytes = read_text(log_path);
  std::u16string ab_text(ab_bytes.size() / 2, u'\0');
  std::memcpy(ab_text.data(), ab_bytes.data(), ab_text.size() * 2);
  EXPECT_NE(ab_text.find(platform::utf8ToUtf16(ab_dir) + platform::utf8ToUtf16(expected)), std::u16string::npos)
      << "expected the ratio " << expected;
}
