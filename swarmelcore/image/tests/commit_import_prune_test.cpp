// Commit (both forms), import, and deletion of obsolete files, on folders built by the fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "enginecommon/log_writer.h"
#include "enginecommon/md5.h"
#include "platform/text.h"
#include "platform/whole_file.h"
#include "swarmelcore/folder/open_folder_exports.h"
#include "swarmelcore/image/folder_update_exports.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelcore/image/torrent_format.h"
#include "testing/filestore/image_builder.h"

namespace fs = std::filesystem;
using namespace swarmel;
using testimg::ImageSpec;

namespace {

// Records every callback.
struct ProgressLog {
  // Values copied out of the progress record at the moment of one callback. The same record is
  // passed each time, so a stored pointer would show just its last state.
  struct Call { int32_t status; uint32_t files_complete, items_done, items_total; uint64_t bytes_complete, bytes_done, bytes_total; };
  // Value-initialised, so the counters start at zero. The record can be passed to a commit and
  // then to a prune, which finds in it what the commit left.
  fs_progress p{};
  std::vector<Call> calls;
  // The context holds the address of this object, so a ProgressLog must stay where it was built:
  // after a copy or move the callback would still append to the calls of the original.
  ProgressLog() {
    p.context = reinterpret_cast<uintptr_t>(this);
    // Without a capture the lambda converts to a plain function pointer, so the object has to come
    // back through the context. The result 0 lets the operation go on; a later test returns 1 to
    // cancel a prune.
    p.callback = [](fs_progress* q) {
      auto* self = reinterpret_cast<ProgressLog*>(q->context);
      self->calls.push_back({q->status, q->files_complete, q->items_done, q->items_total, q->bytes_complete,
                             q->bytes_done, q->bytes_total});
      return 0;
    };
  }
};

// The sizes add up to 100,000 + 10 + 5,001 = 105,011 bytes, the total the tests below expect.
// Main.pak takes four sectors (three of 32,768 bytes and one of 1,696), run.exe takes one, and
// a.ini is small enough for import to count it by its size alone.
ImageSpec folder_spec() {
  ImageSpec s;
  std::string big(100000, 0);
  // Bits 11 to 18 of the product repeat only after 2^19 steps, so the 100,000 bytes do not cycle;
  // the low byte would repeat every 256.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 11);
  s.files = {{u"Game", u"Main.pak", big}, {u"Game\\cfg", u"a.ini", "[a]\r\nb=1\r\n"}, {u"", u"run.exe", std::string(5000, 'e') + "!"}};
  // Listed although no file lies in it: a prune has to keep it for the folder list alone.
  s.folders = {u"Saves"};
  return s;
}

// Bytes 48 to 51 give the offset of the file table; its records are 32 bytes long with the state
// word at byte 4. The index follows the table's order, largest file first, so 0 is Main.pak. It
// must be below the file count, as nothing checks it here.
uint32_t state_word(const std::vector<uint8_t>& img, uint32_t i) { return load_u32(&img[load_u32(&img[48]) + 32 * i + 4]); }

// Brings either form of a tag file to plain image bytes by opening it, compressing the object and
// inflating the result, so that a container and a raw image can be compared. When the open fails
// the result is empty, and callers must check that before they index it.
std::vector<uint8_t> image_of(const std::string& path) {
  CTorrent* t = nullptr;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with a
  // result cannot do.
  EXPECT_EQ(fs_open_torrent(path.c_str(), &t), 0u) << path;
  std::vector<uint8_t> out;
  if (t) {
    std::vector<uint8_t> c(container_capacity(t->get_image_length()));
    EXPECT_EQ(fs_compress_torrent(t, c.data(), static_cast<uint32_t>(c.size())), 0);
    // The image bytes themselves: inflate what the object compresses.
    std::vector<uint8_t> raw;
    EXPECT_EQ(inflate_torrent_container(c.data(), t->get_image_length(), raw), 0u);
    out = raw;
    fs_close_torrent(t);
  }
  return out;
}

}  // namespace

// A null digest pointer turns the commit into a rehearsal: two callbacks, a start and an end, and
// no change on disk.
TEST(Commit, WithoutDigestOnlyReportsProgress) {
  const std::string dir = testimg::fresh_dir("commit_dry");
  testimg::write_folder(dir, folder_spec());
  testimg::write_file(testimg::tag_file(dir, ".crc"), "crc", 3);
  std::vector<uint8_t> fpt = testimg::read_file(testimg::tag_file(dir, ".fpt"));
  // Byte 118 is the flags byte of sector 0: the header takes 80 bytes and the flags lie at byte 38
  // of a sector record.
  fpt[80 + 38] |= kSectorStaged;  // not sealed: a real commit would change it
  testimg::write_file(testimg::tag_file(dir, ".fpt"), fpt.data(), fpt.size());
  const std::vector<uint8_t> tor = testimg::read_file(testimg::tag_file(dir, ".tor"));
  // The second folder does not exist and the result is still 0, so this form of the call does not
  // depend on what is in the folder.
  for (const std::string& folder : {dir, std::string("/nonexistent/folder")}) {
    ProgressLog log;
    EXPECT_EQ(fs_CommitUpdate(folder.c_str(), 7, nullptr, &log.p), 0u);
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0].status, 2);
    // The totals are fixed figures and not those of the folder, which has 3 files and 105,011
    // bytes.
    EXPECT_EQ(log.calls[0].items_total, 123u);
    EXPECT_EQ(log.calls[0].bytes_total, 1234567u);
    EXPECT_EQ(log.calls[0].items_done, 0u);
    EXPECT_EQ(log.calls[0].bytes_done, 0u);
    EXPECT_EQ(log.calls[1].files_complete, 123u);
    EXPECT_EQ(log.calls[1].items_done, 123u);
    EXPECT_EQ(log.calls[1].bytes_complete, 1234567u);
    EXPECT_EQ(log.calls[1].bytes_done, 1234567u);
  }
  EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".fpt")), fpt);
  EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".tor")), tor);
  EXPECT_TRUE(fs::exists(testimg::tag_file(dir, ".crc")));
  EXPECT_FALSE(fs::exists("/nonexistent/folder"));
}

TEST(Commit, SealsContainerRawImageAndDigestConsistently) {
  const std::string dir = testimg::fresh_dir("commit");
  const std::vector<uint8_t> created_id = testimg::write_folder(dir, folder_spec());
  // A folder after an update: ".fpt" with run-time bits, a stale ".tor" and a ".crc".
  std::vector<uint8_t> fpt = testimg::read_file(testimg::tag_file(dir, ".fpt"));
  fpt[80 + 38] |= kSectorStaged;
  // The ContentId in bytes 0 to 15 and the 16 bytes after it are replaced with junk, so the commit
  // has to compute the id anew and cannot pass on the stored one.
  std::memset(&fpt[0], 0x11, 32);
  testimg::write_file(testimg::tag_file(dir, ".fpt"), fpt.data(), fpt.size());
  // Three bytes cannot be a container. The commit must take its image from the ".fpt" and replace
  // this file without needing to read it.
  testimg::write_file(testimg::tag_file(dir, ".tor"), "old", 3);
  testimg::write_file(testimg::tag_file(dir, ".crc"), "crc", 3);
  // Tag files left read-only must not make the sealed files read-only.
  for (const char* ext : {".fpt", ".tor"}) ::chmod(testimg::tag_file(dir, ext).c_str(), 0444);

  ProgressLog log;
  uint8_t id[16];
  ASSERT_EQ(fs_CommitUpdate(dir.c_str(), 0, id, &log.p), 0u);
  EXPECT_EQ(testimg::hex(id, 16), testimg::hex(created_id.data(), 16)) << "same content, same id";
  for (const char* ext : {".fpt", ".tor"}) {
    struct stat st {};
    ASSERT_EQ(::stat(testimg::tag_file(dir, ext).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << ext << " written with normal attributes";
  }
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0].items_total, 3u);
  EXPECT_EQ(log.calls[0].bytes_total, 100000u + 10 + 5001);
  EXPECT_EQ(log.calls[1].bytes_done, log.calls[1].bytes_total);
  // A commit with a digest removes the ".crc"; the rehearsal and a failed commit leave it.
  EXPECT_FALSE(fs::exists(testimg::tag_file(dir, ".crc")));

  const std::vector<uint8_t> tor = image_of(testimg::tag_file(dir, ".tor"));
  const std::vector<uint8_t> raw = image_of(testimg::tag_file(dir, ".fpt"));
  ASSERT_FALSE(tor.empty());
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(testimg::hex(tor.data(), 16), testimg::hex(id, 16));
  EXPECT_EQ(testimg::hex(raw.data(), 16), testimg::hex(id, 16));
  uint8_t md5[16];
  // The ContentId is the MD5 of the image from byte 32 on, so the id itself is not part of what is
  // hashed. The container matches because it holds the normalised form; the raw image has its
  // present bits set and its state words changed after the digest was taken.
  md5_digest(tor.data() + 32, tor.size() - 32, md5);
  EXPECT_EQ(testimg::hex(md5, 16), testimg::hex(id, 16)) << "the container holds the sealed image";
  // The two files differ in run-time state alone: in the container the file is not final and
  // sector 0 is absent, in the raw image the state word is 0 and the sector is present. The staged
  // bit set above is gone from both.
  EXPECT_EQ(state_word(tor, 0), kStateNotFinal);
  EXPECT_EQ(tor[80 + 38] & (kSectorPresent | kSectorStaged), 0);
  EXPECT_EQ(state_word(raw, 0), 0u);
  EXPECT_EQ(raw[80 + 38] & (kSectorPresent | kSectorStaged), kSectorPresent);
  EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".fpt")).size() % 4096, 0u);
}

TEST(Commit, FailedWritesAreReported) {
  const std::string dir = testimg::fresh_dir("commit_fail");
  testimg::write_folder(dir, folder_spec());
  const std::vector<uint8_t> fpt = testimg::read_file(testimg::tag_file(dir, ".fpt"));
  const std::vector<uint8_t> tor = testimg::read_file(testimg::tag_file(dir, ".tor"));
  testimg::write_file(testimg::tag_file(dir, ".crc"), "crc", 3);
  struct Case { const char* what; int fail_call; };
  for (const Case c : {Case{"container", 1}, Case{"raw image", 2}}) {
    int calls = 0;
    // The counter moves just at the PartWritten stage, because && skips the increment at other
    // stages. Returning ENOSPC makes that one write fail as on a full disk; 0 lets a stage pass.
    platform::setReplaceFaultForTest([&](platform::ReplaceStage stage) {
      return stage == platform::ReplaceStage::PartWritten && ++calls == c.fail_call ? ENOSPC : 0;
    });
    ProgressLog log;
    uint8_t id[16];
    EXPECT_EQ(fs_CommitUpdate(dir.c_str(), 0, id, &log.p), platform::kErrorDiskFull) << c.what;
    // The hook refers to locals of this round, so it has to be removed before they go out of
    // scope.
    platform::setReplaceFaultForTest({});
    EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".fpt")), fpt) << c.what << ": raw image unchanged";
    EXPECT_TRUE(fs::exists(testimg::tag_file(dir, ".crc"))) << c.what;
    if (c.fail_call == 1) {
      EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".tor")), tor) << "container unchanged";
    }
  }
  ProgressLog log;
  uint8_t id[16];
  // The folder fails to load before any progress is reported, so the log stays empty.
  EXPECT_EQ(fs_CommitUpdate((dir + "/nothing").c_str(), 0, id, &log.p), platform::kErrorPathNotFound);
  EXPECT_TRUE(log.calls.empty());
}

TEST(Commit, RefusedWhileAFolderHasTheImageOpen) {
  const std::string dir = testimg::fresh_dir("commit_open");
  const std::vector<uint8_t> id = testimg::write_folder(dir, folder_spec());
  const std::vector<uint8_t> fpt = testimg::read_file(testimg::tag_file(dir, ".fpt"));
  const std::vector<uint8_t> tor = testimg::read_file(testimg::tag_file(dir, ".tor"));
  IFolder* open = nullptr;
  ASSERT_EQ(fs_open_folder(id.data(), dir.c_str(), nullptr, 0, 0, &open), 0u);
  ProgressLog log;
  uint8_t sealed[16];
  // The seal takes its hold of the raw image before it writes anything, so the refusal leaves both
  // tag files byte for byte as they were.
  EXPECT_EQ(fs_CommitUpdate(dir.c_str(), 0, sealed, &log.p), platform::kErrorSharingViolation);
  EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".fpt")), fpt) << "the mapped image is not replaced";
  EXPECT_EQ(testimg::read_file(testimg::tag_file(dir, ".tor")), tor) << "the pair stays together";
  CTorrent* t = nullptr;
  ASSERT_EQ(fs_open_torrent(testimg::tag_file(dir, ".fpt").c_str(), &t), 0u);
  // Reading the ".fpt" works while the folder is open, but saving over it is refused like the
  // commit. Once the folder is closed the same object can be saved.
  EXPECT_EQ(fs_save_torrent(testimg::tag_file(dir, ".fpt").c_str(), t), platform::kErrorSharingViolation);
  fs_close_folder(open);
  EXPECT_EQ(fs_save_torrent(testimg::tag_file(dir, ".fpt").c_str(), t), 0u);
  fs_close_torrent(t);
  EXPECT_EQ(fs_CommitUpdate(dir.c_str(), 0, sealed, &log.p), 0u);
}

TEST(Import, ReportsIdTotalAndPresentBytes) {
  const std::string dir = testimg::fresh_dir("import");
  const std::vector<uint8_t> id = testimg::write_folder(dir, folder_spec());
  uint8_t got[16];
  uint64_t totals[2];
  ASSERT_EQ(fs_import_folder(dir.c_str(), got, totals), 0u);
  EXPECT_EQ(testimg::hex(got, 16), testimg::hex(id.data(), 16));
  EXPECT_EQ(totals[0], 105011u);
  EXPECT_EQ(totals[1], 105011u) << "a created folder is complete";

  // Sector 1 of the large file missing: its 32,768 bytes are not present.
  std::vector<uint8_t> fpt = testimg::read_file(testimg::tag_file(dir, ".fpt"));
  // Byte 158 is the flags byte of sector 1: 80 for the header, 40 for the record of sector 0, and
  // 38 within the record.
  fpt[80 + 40 + 38] &= static_cast<uint8_t>(~kSectorPresent);
  testimg::write_file(testimg::tag_file(dir, ".fpt"), fpt.data(), fpt.size());
  ASSERT_EQ(fs_import_folder(dir.c_str(), got, totals), 0u);
  // Import walks the files from the smallest: a.ini adds 10, then run.exe stops the walk and
  // sectors 0 to 4 are added where present, 32,768 + 32,768 + 1,696 + 5,001. That gives 72,243.
  EXPECT_EQ(totals[1], 105011u - 32768);

  // A folder of small files only: their bytes are in the image.
  const std::string small = testimg::fresh_dir("import_small");
  ImageSpec s;
  s.files = {{u"", u"a", "12345"}, {u"", u"b", std::string(36, 'b')}, {u"", u"c", ""}};
  testimg::write_folder(small, s);
  std::vector<uint8_t> nf = testimg::build_image(s);  // no present bits at all
  testimg::write_file(testimg::tag_file(small, ".fpt"), nf.data(), nf.size());
  ASSERT_EQ(fs_import_folder(small.c_str(), got, totals), 0u);
  EXPECT_EQ(totals[0], 41u);
  // No file is above the inline limit, so the walk never looks at a sector flag: 5 + 36 + 0 = 41
  // bytes count as present although no present bit is set.
  EXPECT_EQ(totals[1], 41u);

  EXPECT_EQ(fs_import_folder((dir + "/none").c_str(), got, totals), platform::kErrorPathNotFound);
}

TEST(Prune, RemovesWhatTheImageDoesNotList) {
  const std::string dir = testimg::fresh_dir("prune");
  const std::string outside = testimg::fresh_dir("prune_outside");
  testimg::write_folder(dir, folder_spec());
  testimg::write_file(outside + "/precious.txt", "keep", 4);
  auto touch = [&](const std::string& rel) { testimg::write_file(dir + "/" + rel, "x", 1); };
  touch("Thumbs.db");
  touch("Game/old.pak");
  touch("Game/cfg/THUMBS.DB");
  touch("Obsolete/deeper/file.bin");
  fs::create_directories(dir + "/EmptyOld");
  touch("game/CFG/A.INI.bak");  // folds onto the listed Game\cfg: the folders stay
  touch("a17e3c95d20b4f68e91c7d04b6a25f3e/a17e3c95d20b4f68e91c7d04b6a25f3e.tor.bak");
  touch("Game/A17E3C95D20B4F68E91C7D04B6A25F3E/nested.bin");
  // Both links are unlisted: "Saves" is a listed folder at the top, not below Game. The prune has
  // to remove the links themselves and leave their target alone.
  fs::create_directory_symlink(outside, dir + "/linked");
  fs::create_directory_symlink(outside, dir + "/Game/Saves");

  ProgressLog log;
  ASSERT_EQ(fs_DeleteObsoleteFiles(dir.c_str(), &log.p), 0u);
  const char* kept[] = {"Game/Main.pak", "Game/cfg/a.ini", "run.exe", "Saves",
                        "a17e3c95d20b4f68e91c7d04b6a25f3e/a17e3c95d20b4f68e91c7d04b6a25f3e.fpt",
                        "a17e3c95d20b4f68e91c7d04b6a25f3e/a17e3c95d20b4f68e91c7d04b6a25f3e.tor.bak",
                        "Game/A17E3C95D20B4F68E91C7D04B6A25F3E/nested.bin", "game/CFG"};
  // symlink_status looks at the entry itself; a check that follows links would report a link with
  // a missing target as gone.
  for (const char* k : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir + "/" + k))) << k;
  const char* gone[] = {"Thumbs.db", "Game/old.pak", "Game/cfg/THUMBS.DB", "Obsolete", "EmptyOld",
                        "game/CFG/A.INI.bak", "linked", "Game/Saves"};
  for (const char* g : gone) EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + g))) << g;
  EXPECT_TRUE(fs::exists(outside + "/precious.txt")) << "never follows a link out of the folder";
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls.front().status, 0);
  // The count ends at the full size of the listed files, not at the size of what was deleted.
  EXPECT_EQ(log.calls.back().bytes_done, 105011u);
}

TEST(Prune, KeepsCountersOfAPrecedingCommitAndHonoursCancel) {
  const std::string dir = testimg::fresh_dir("prune_after_commit");
  testimg::write_folder(dir, folder_spec());
  ProgressLog log;
  uint8_t id[16];
  ASSERT_EQ(fs_CommitUpdate(dir.c_str(), 0, id, &log.p), 0u);
  // Clears the recorded calls but not the record: status 2 and the commit's 105,011 bytes stay in
  // it for the prune.
  log.calls.clear();
  testimg::write_file(dir + "/obsolete.bin", "x", 1);
  ASSERT_EQ(fs_DeleteObsoleteFiles(dir.c_str(), &log.p), 0u);
  // The record is not reset; the rule calls back once (bytes_done moved since the start call)
  // and no end call follows, as bytes_done already equals bytes_total.
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].status, 2);
  EXPECT_EQ(log.calls[0].bytes_done, 105011u);
  EXPECT_FALSE(fs::exists(dir + "/obsolete.bin"));

  // The same situation with a callback that cancels: the walk stops before the first entry.
  testimg::write_file(dir + "/obsolete.bin", "x", 1);
  ASSERT_EQ(fs_CommitUpdate(dir.c_str(), 0, id, &log.p), 0u);
  // Set after the commit, so that the prune alone is cancelled. A cancelled prune still returns 0;
  // the surviving file is the sign that it stopped.
  log.p.callback = [](fs_progress*) { return 1; };
  ASSERT_EQ(fs_DeleteObsoleteFiles(dir.c_str(), &log.p), 0u);
  EXPECT_TRUE(fs::exists(dir + "/obsolete.bin"));
}

TEST(FolderExports, LoadFailuresAreLoggedWithTheirCode) {
  const std::string dir = testimg::fresh_dir("logged");
  testimg::write_folder(dir, folder_spec());
  std::vector<uint8_t> fpt = testimg::read_file(testimg::tag_file(dir, ".fpt"));
  // One flipped bit in the magic makes the load fail with 13, the code expected both as the result
  // and in the log.
  fpt[32] ^= 1;  // magic
  testimg::write_file(testimg::tag_file(dir, ".fpt"), fpt.data(), fpt.size());
  const std::string log_path = dir + "/library.log";
  ASSERT_TRUE(library_log().open(log_path));
  uint8_t id[16];
  uint64_t totals[2];
  EXPECT_EQ(fs_import_folder(dir.c_str(), id, totals), 13u);
  library_log().close();
  const std::vector<uint8_t> bytes = testimg::read_file(log_path);
  // The log is UTF-16, two bytes to a unit. Copying them into a string of units keeps the host's
  // byte order and avoids reading the byte buffer through a wider pointer.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  const std::u16string expect = u"err(13): load(" + platform::utf8ToUtf16(testimg::tag_file(dir, ".fpt")) + u").\r\n";
  EXPECT_NE(text.find(expect), std::u16string::npos);
  // The path has 601 characters.
  EXPECT_EQ(fs_import_folder(("/" + std::string(600, 'a')).c_str(), id, totals), platform::kErrorFilenameExceedRange)
      << "a folder path too long for the image tools is refused, never cut";
}
