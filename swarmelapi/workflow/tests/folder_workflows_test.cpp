// The folder workflows over real folders and the real file store, against the fake folder
// manager served in this process (real RPC, the fake's call log).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "enginecommon/log_writer.h"
#include "enginecommon/tag_path.h"
#include "platform/text.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/interface_objects.h"
#include "swarmelapi/service/tests/in_process_service.h"
#include "swarmelapi/torrent/torrent_string.h"
#include "swarmelcore/create/creation_exports.h"
#include "swarmelcore/image/folder_update_exports.h"

namespace swarmelapi_test {
namespace {

namespace fs = std::filesystem;
using namespace swarmelapi;

// Fills an id from the left and leaves the rest zero. The text may have at most 16 characters, as
// nothing here bounds the copy; "0123456789abcdef" fills it exactly.
corvane_id id(const char* text) {
  corvane_id out{};
  std::memcpy(out.bytes, text, std::strlen(text));
  return out;
}

std::string hex(const corvane_id& c) {
  std::string s;
  char b[3];
  // The comma joins both steps into the one loop body, so each byte is formatted and then
  // appended.
  for (uint8_t x : c.bytes) std::snprintf(b, sizeof b, "%02x", x), s += b;
  return s;
}

// A missing file reads as an empty string, so callers that care about presence test it separately.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the parent folders and replaces earlier contents. The temporary stream closes at the end
// of the statement, so the bytes are on disk for the next call.
void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A temporary tree others may enter (the read-only case runs as another user).
struct Tree {
  // mkdtemp fills in the X's in place and makes the folder with mode 0700, so it has to be opened
  // up before another user can reach anything below it.
  Tree() {
    char t[] = "/tmp/kxwf-XXXXXX";
    if (::mkdtemp(t) == nullptr) throw std::runtime_error("mkdtemp");
    dir = t;
    ::chmod(t, 0755);
  }
  ~Tree() { fs::remove_all(dir); }
  // A folder of two files of `size` bytes each (different contents).
  std::string folder(const std::string& name, size_t size = 70000) {
    // At the default size the two files total 140000 bytes, the number the AddFolder assertions
    // look for.
    const std::string f = dir + "/" + name;
    put(f + "/a.bin", std::string(size, 'a'));
    put(f + "/sub/b.bin", std::string(size, 'b'));
    return f;
  }
  std::string dir;
};

// The metadata tag appears twice: once as the folder's name and once as the start of the file
// name, before the extension.
std::string tag(const std::string& folder, const char* ext) {
  return folder + "/" + kMetadataTag + "/" + kMetadataTag + ext;
}

// The folder's image as the file store makes it (ContentId, total bytes).
corvane_id make_image(const std::string& folder, uint64_t* total = nullptr) {
  corvane_id content{};
  fs_progress p{};
  p.callback = [](fs_progress*) { return 0; };
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(fs_create_torrent(folder.c_str(), 0, 0, content.bytes, &p), 0u) << folder;
  if (total) *total = p.bytes_total;
  return content;
}

// One script line for the fake service. The root gets its closing "/" here because the workflows
// register roots in that form.
std::string folder_line(const char* name, const corvane_id& content, int status, const std::string& root) {
  return std::string("folder ") + name + " " + hex(content) + " " + std::to_string(status) + " 0 1000 " + root + "/\n";
}

// service is declared first, so it exists before ctx takes its activator and outlives ctx on
// destruction. The object is released in the destructor body, while both are still there.
struct Interface {
  explicit Interface(const std::string& script) : service(script) {
    shortTiming(ctx);
    ctx.activator = service.activator();
    ctx.store_root = "/nonexistent-kx-store";  // StopService finds no service manager here
    EXPECT_EQ(create_interface(ctx, &object), 0);
  }
  ~Interface() {
    if (object) release_interface(ctx, object);
  }
  InProcessService service;
  ServiceContext ctx;
  corvane_interface* object = nullptr;
};

std::u16string u(const std::string& s) { return platform::utf8ToUtf16(s); }

std::u16string torrent_string(const char* name, uint64_t stamp, const corvane_id& content) {
  char16_t out[kTorrentStringUnits];
  combine_torrent_string(id(name), stamp, content, out);
  return out;
}

// The library log as UTF-8 (it is written as UTF-16LE after a byte-order mark).
struct LogCapture {
  // path is built from tree.dir, so tree has to stay declared before it. The destructor body
  // closes the log before tree deletes the folder that holds it.
  LogCapture() : path(tree.dir + "/api.log") { library_log().open(path); }
  ~LogCapture() { library_log().close(); }
  std::string text() const {
    const std::string raw = slurp(path);
    std::u16string w;
    // Starts at 2 to skip the byte-order mark and joins two bytes, low one first: 0x63 0x00 gives
    // "c". The uint8_t casts keep bytes from 0x80 up from being sign-extended into the high half.
    for (size_t i = 2; i + 1 < raw.size(); i += 2)
      w += static_cast<char16_t>(static_cast<uint8_t>(raw[i]) | (static_cast<uint8_t>(raw[i + 1]) << 8));
    return platform::utf16ToUtf8(w);
  }
  Tree tree;
  std::string path;
};

// The blocks share one interface and build on each other: the AddFolder counts accumulate, and the
// import reads the image that the second creation left.
TEST(FolderWorkflows, CreateAndImport) {
  Tree tree;
  const std::string folder = tree.folder("8006");
  Interface api("");
  corvane_interface* o = api.object;
  const corvane_id f = id("8006");
  char16_t out[kTorrentStringUnits] = {};
  {
    SCOPED_TRACE("time stamp 0: now in the string, the folder added with its total and our owner tag");
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    ASSERT_EQ(o->CreateFolderTorrent(&f, u(folder).c_str(), 0, 0, nullptr, out, nullptr), 0);
    corvane_id back{}, content{};
    uint64_t stamp = 0;
    ASSERT_EQ(crack_torrent_string(out, back, stamp, content), 0);
    EXPECT_EQ(std::memcmp(back.bytes, f.bytes, 16), 0);
    EXPECT_GE(stamp, before);
    // Five seconds of slack for the hashing and the calls between reading the clock and making the
    // stamp.
    EXPECT_LE(stamp, before + 5);
    const auto adds = api.service.calls("AddFolder");
    ASSERT_EQ(adds.size(), 1u);
    // The spaces on both sides keep the tag from matching inside a longer number.
    EXPECT_NE(adds[0].find(" " + std::to_string(kOwnerTag) + " "), std::string::npos) << adds[0];
    // In order: ContentId, total bytes, the stamp cut to 32 bits, an empty text, the root with its
    // closing "/", another empty text and priority 0.
    EXPECT_NE(adds[0].find(hex(content) + " 140000 " + std::to_string(static_cast<uint32_t>(stamp)) + " \"\" \"" +
                           folder + "/\" \"\" 0"),
              std::string::npos)
        << adds[0];
  }
  {
    SCOPED_TRACE("use time stamp 1 with 0x12345678: the container's time");
    ASSERT_EQ(o->CreateFolderTorrent(&f, u(folder).c_str(), 0x12345678, 1, nullptr, out, nullptr), 0);
    struct stat st {};
    ASSERT_EQ(::stat(tag(folder, ".tor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 0x12345678);
    // 305419896 is 0x12345678 in decimal, standing between the string's dashes.
    EXPECT_NE(std::u16string(out).find(u"-305419896-"), std::u16string::npos);
  }
  {
    SCOPED_TRACE("import of a complete folder: added with its total, no download begun");
    ASSERT_EQ(o->ImportFolder(&f, u(folder).c_str(), nullptr, out), 0);
    // Two creations and this import make three.
    EXPECT_EQ(api.service.calls("AddFolder").size(), 3u);
    EXPECT_NE(api.service.calls("AddFolder").back().find(" 140000 "), std::string::npos);
    EXPECT_TRUE(api.service.calls("BeginFolderDownload").empty());
  }
  {
    SCOPED_TRACE("path rules: nothing is touched");
    // Taken before the bad calls: an unchanged count afterwards shows that the path is refused
    // before the service entry is removed.
    const size_t removes = api.service.calls("RemoveFolder").size();
    // Two relative paths, one with a ".." component and one ending in an unpaired surrogate, which
    // has no UTF-8 form.
    const std::u16string bad_paths[] = {u"8006", u"relative/8006", u(tree.dir) + u"/x/../8006",
                                        u(folder) + u"/\xD800"};
    for (const std::u16string& bad : bad_paths)
      EXPECT_EQ(o->CreateFolderTorrent(&f, bad.c_str(), 0, 0, nullptr, out, nullptr), 123);
    EXPECT_EQ(api.service.calls("RemoveFolder").size(), removes);
    // "/" and 600 units make 601, past the limit of 503, so the path is refused instead of cut.
    EXPECT_EQ(o->CreateFolderTorrent(&f, (u"/" + std::u16string(600, u'x')).c_str(), 0, 0, nullptr, out, nullptr),
              206);
  }
}

// Runs a table of tag file layouts through the same call, then covers links, foreign threads and
// an unwritable folder one by one.
TEST(FolderWorkflows, AddFromStringKeepsThePreviousVersion) {
  Tree tree;
  LogCapture log;
  Interface api("");
  corvane_interface* o = api.object;
  const std::u16string string = torrent_string("8006", 0x12345678, id("0123456789abcdef"));
  corvane_id got{};

  struct Case {
    const char* name;
    std::vector<const char*> before;  // tag files present (".fpt/" makes a folder holding a file)
    std::vector<const char*> after;   // tag files present afterwards
    // -1 stands for any error: the code comes from the failed removal and is not pinned down.
    int result;
    bool added;
  };
  // In the last case ".fpt" is a folder and ".fpt.bak" exists already. The workflow therefore
  // tries to remove ".fpt" instead of renaming it, unlinkat refuses a folder, and the entry stays.
  // Without ".fpt.bak" the folder would simply be renamed and the add would go through.
  const Case cases[] = {
      {"three files move aside", {".tor", ".crc", ".fpt"}, {".tor.bak", ".crc.old", ".fpt.bak"}, 0, true},
      {"an existing .fpt.bak stays", {".fpt", ".fpt.bak"}, {".fpt.bak"}, 0, true},
      {"earlier backups are replaced", {".tor", ".tor.bak", ".crc", ".crc.old"}, {".tor.bak", ".crc.old"}, 0, true},
      {"an .fpt that cannot go", {".fpt.bak", ".fpt/"}, {".fpt.bak", ".fpt"}, -1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = tree.folder("f" + std::to_string(n++));
    for (const char* ext : c.before) {
      // Each planted file holds its own extension as its contents, so a backup later tells which
      // file it came from.
      std::string e = ext;
      if (e.back() == '/')
        put(tag(folder, e.substr(0, e.size() - 1).c_str()) + "/inside", "x");
      else
        put(tag(folder, ext), e);
    }
    // The write test's probe name starts with this same name and continues with "." and ids; the
    // file itself has to survive the call.
    put(tag(folder, ".tor.download"), "fetching");
    const size_t adds = api.service.calls("AddFolder").size();
    const uint32_t connections = api.service.connections();
    const int rc = o->AddFolderFromTorrentString(string.c_str(), nullptr, u(folder).c_str(), nullptr, 7, &got);
    if (c.result >= 0)
      EXPECT_EQ(rc, c.result);
    else
      EXPECT_NE(rc, 0);
    for (const char* ext : {".tor", ".crc", ".fpt", ".tor.bak", ".crc.old", ".fpt.bak"}) {
      // strcmp is needed because comparing the const char* values would compare addresses.
      const bool want = std::find_if(c.after.begin(), c.after.end(),
                                     [&](const char* a) { return std::strcmp(a, ext) == 0; }) != c.after.end();
      EXPECT_EQ(fs::exists(tag(folder, ext)), want) << ext;
    }
    // Each file went to its own backup, never over another.
    if (fs::exists(tag(folder, ".tor.bak"))) EXPECT_EQ(slurp(tag(folder, ".tor.bak")), ".tor");
    if (fs::exists(tag(folder, ".crc.old"))) EXPECT_EQ(slurp(tag(folder, ".crc.old")), ".crc");
    // The older backup wins: ".fpt" is deleted and the backup keeps its own contents.
    if (c.name == std::string("an existing .fpt.bak stays")) EXPECT_EQ(slurp(tag(folder, ".fpt.bak")), ".fpt.bak");
    EXPECT_EQ(slurp(tag(folder, ".tor.download")), "fetching");
    const auto added = api.service.calls("AddFolder");
    EXPECT_EQ(added.size(), adds + (c.added ? 1 : 0));
    if (c.added) {
      // The total is 0 because nothing has been fetched yet; the stamp comes from the string and
      // the 7 is the priority passed in.
      EXPECT_NE(added.back().find(" 0 305419896 \"\" \"" + folder + "/\" \"\" 7"), std::string::npos) << added.back();
      // Five bytes, so that the zero after "8006" is compared as well.
      EXPECT_EQ(std::memcmp(got.bytes, "8006", 5), 0);
    } else {
      EXPECT_NE(log.text().find("cannot rename ftp, restart corvane.\r\n"), std::string::npos) << log.text();
      EXPECT_GT(api.service.connections(), connections) << "reconnected";
    }
  }
  {
    SCOPED_TRACE("a link named like a tag file moves as a link; its target stays");
    const std::string folder = tree.folder("link");
    put(tree.dir + "/target", "target");
    ::chmod((tree.dir + "/target").c_str(), 0444);
    fs::create_directories(folder + "/" + kMetadataTag);
    fs::create_symlink(tree.dir + "/target", tag(folder, ".fpt"));
    // The link's target is read-only. make_normal leaves a link alone, and the rename moves the
    // entry itself, so the target must still lack its write bit below.
    ASSERT_EQ(o->AddFolderFromTorrentString(string.c_str(), nullptr, u(folder).c_str(), nullptr, 0, &got), 0);
    EXPECT_TRUE(fs::is_symlink(tag(folder, ".fpt.bak")));
    EXPECT_EQ(fs::status(tree.dir + "/target").permissions() & fs::perms::owner_write, fs::perms::none);
  }
  {
    SCOPED_TRACE("a bad string on a foreign thread: 123 before the guard");
    const std::string folder = tree.folder("bad");
    int rc = 0;
    // The guard refuses a foreign thread with 1307, as the second thread shows with a valid
    // string. Getting 123 here therefore proves that the string was judged earlier.
    std::thread([&] {
      rc = o->AddFolderFromTorrentString(u"8006-12-nothex", nullptr, u(folder).c_str(), nullptr, 0, &got);
    }).join();
    EXPECT_EQ(rc, 123);
    int foreign = 0;
    std::thread([&] {
      foreign = o->AddFolderFromTorrentString(string.c_str(), nullptr, u(folder).c_str(), nullptr, 0, &got);
    }).join();
    EXPECT_EQ(foreign, 1307);
  }
  {
    SCOPED_TRACE("a folder that cannot be written: 5 from the write test, the service untouched");
    const std::string folder = tree.folder("readonly");
    fs::create_directories(folder + "/" + kMetadataTag);
    if (::geteuid() != 0) {
      ::chmod((folder + "/" + kMetadataTag).c_str(), 0555);
      EXPECT_EQ(o->AddFolderFromTorrentString(string.c_str(), nullptr, u(folder).c_str(), nullptr, 0, &got), 5);
    } else {
      // As root every folder is writable: the call runs in a child that is another user.
      const size_t removes = api.service.calls("RemoveFolder").size();
      // The write test fails before the guard and the service are reached, so the child needs none
      // of the threads that fork did not copy.
      const pid_t pid = ::fork();
      if (pid == 0) {
        // The group ids go first: once the user id is given up, the process may no longer change
        // them. 99 tells a failed switch from the expected 5, and _exit skips the destructors and
        // exit handlers, so the child does not delete the parent's tree.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
        ::_exit(o->AddFolderFromTorrentString(string.c_str(), nullptr, u(folder).c_str(), nullptr, 0, &got));
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 5);
      EXPECT_EQ(api.service.calls("RemoveFolder").size(), removes);
    }
  }
}

// The folders of the planning, commit and deletion cases, with real images (contents differ in
// size: the service holds one folder per ContentId).
struct UpdateFolders {
  UpdateFolders() {
    ready = tree.folder("ready", 70001);
    ready_content = make_image(ready);
    // Leaves the folder as AddFolderFromTorrentString would: the old image set aside and no
    // current ".fpt", which the planning has to build.
    fs::rename(tag(ready, ".fpt"), tag(ready, ".fpt.bak"));  // the previous image
    comparing = tree.folder("comparing", 70002);
    comparing_content = make_image(comparing);
    fs::rename(tag(comparing, ".fpt"), tag(comparing, ".fpt.bak"));
    other = tree.folder("other", 1000);
    other_content = make_image(other);
    finished = tree.folder("finished", 70003);
    finished_content = make_image(finished);
    completed = tree.folder("completed", 70004);
    completed_content = make_image(completed);
    again = tree.folder("again", 5000);
    again_content = make_image(again);
    // Two lines are mismatched on purpose. "suspended" has status 12, whose low three bits equal
    // completed. "foreign" names the root of "other" with a ContentId that is not that of the
    // container there.
    script = folder_line("ready", ready_content, 1, ready) + folder_line("comparing", comparing_content, 2, comparing) +
             folder_line("finished", finished_content, 3, finished) +
             folder_line("completed", completed_content, 4, completed) +
             folder_line("suspended", other_content, 12, completed + "/sub") +
             folder_line("foreign", id("foreign-content"), 1, other) +
             folder_line("again", again_content, 3, again);
  }
  Tree tree;
  std::string ready, comparing, other, finished, completed, again, script;
  corvane_id ready_content, comparing_content, other_content, finished_content, completed_content, again_content;
};

TEST(FolderWorkflows, PlanCommitAndDelete) {
  UpdateFolders t;
  Interface api(t.script);
  corvane_interface* o = api.object;
  {
    SCOPED_TRACE("planning: the status rule only without verification");
    const corvane_id c = id("comparing");
    // Mode 1 asks for no verification and the folder's status is 2, so the call is refused; modes
    // 4 and 9 below pass with the same kind of status.
    EXPECT_EQ(o->CreateUpdateInformation(&c, 1, nullptr), 5023);
    EXPECT_EQ(o->CreateUpdateInformation(&c, 4, nullptr), 0);
    // The constructor renamed this file away, so its presence shows that the planning built a new
    // image.
    EXPECT_TRUE(fs::exists(tag(t.comparing, ".fpt")));
    EXPECT_EQ(o->CreateUpdateInformation(&c, 9, nullptr), 0);
  }
  {
    SCOPED_TRACE("disk full: 112, the old container kept");
    const corvane_id r = id("ready");
    put(tag(t.ready, ".tor.bak"), "old");
    ::setenv("KX_FREE_BYTES", "1", 1);
    // The early return on a full disk skips the cleanup, so the planted ".tor.bak" survives. The
    // second call, with the variable gone, succeeds and deletes it.
    EXPECT_EQ(o->CreateUpdateInformation(&r, 1, nullptr), 112);
    ::unsetenv("KX_FREE_BYTES");
    EXPECT_TRUE(fs::exists(tag(t.ready, ".tor.bak")));
    EXPECT_EQ(o->CreateUpdateInformation(&r, 1, nullptr), 0);
    EXPECT_FALSE(fs::exists(tag(t.ready, ".tor.bak")));
  }
  {
    SCOPED_TRACE("a container that is another folder's: 13, nothing planned");
    const corvane_id f = id("foreign");
    // Removed beforehand so that its absence after the call shows the planning never started.
    fs::remove(tag(t.other, ".fpt"));
    // Mode 4 waives the status test, which leaves the container check as the step that refuses.
    EXPECT_EQ(o->CreateUpdateInformation(&f, 4, nullptr), 13);
    EXPECT_FALSE(fs::exists(tag(t.other, ".fpt")));
  }
  {
    SCOPED_TRACE("commit: status 3 only");
    const corvane_id done = id("completed"), fin = id("finished");
    char16_t out[kTorrentStringUnits] = {};
    EXPECT_EQ(o->CommitFolderUpdate(&done, out, nullptr), 5023);
    const std::string before = slurp(tag(t.finished, ".fpt")) + slurp(tag(t.finished, ".tor"));
    // A null buffer takes the in-place commit, after which image and container must be byte for
    // byte the same and the service must report status 4.
    EXPECT_EQ(o->CommitFolderUpdate(&fin, nullptr, nullptr), 0);
    EXPECT_EQ(slurp(tag(t.finished, ".fpt")) + slurp(tag(t.finished, ".tor")), before);
    uint32_t status = 0;
    ASSERT_EQ(o->GetFolderStatus(&fin, &status), 0);
    EXPECT_EQ(status & 0xFF, 4u);
  }
  {
    SCOPED_TRACE("commit with a buffer: a new string naming the folder's ContentId");
    const std::string& folder = t.again;
    const corvane_id again = id("again");
    char16_t out[kTorrentStringUnits] = {};
    const size_t adds = api.service.calls("AddFolder").size();
    ASSERT_EQ(o->CommitFolderUpdate(&again, out, nullptr), 0);
    corvane_id back{}, committed{};
    uint64_t stamp = 0;
    ASSERT_EQ(crack_torrent_string(out, back, stamp, committed), 0);
    corvane_id imported{};
    uint64_t totals[2] = {};
    // Reads the ContentId back from the folder on disk, as an independent value to compare with
    // the one in the string.
    ASSERT_EQ(fs_import_folder(folder.c_str(), imported.bytes, totals), 0u);
    EXPECT_EQ(hex(committed), hex(imported));
    // The commit with a buffer removes the entry and adds it again, hence exactly one more
    // AddFolder.
    EXPECT_EQ(api.service.calls("AddFolder").size(), adds + 1);
  }
  {
    SCOPED_TRACE("obsolete files: completed and running only; the metadata folder stays");
    const corvane_id suspended = id("suspended"), done = id("completed");
    // 12 & 7 is 4, so this would pass if the status were masked; the full comparison refuses it.
    EXPECT_EQ(o->DeleteObsoleteFiles(&suspended, nullptr), 5023);
    // Not part of the image, so it counts as obsolete, while "a.bin" belongs to the image and must
    // stay.
    put(t.completed + "/planted.bin", "x");
    EXPECT_EQ(o->DeleteObsoleteFiles(&done, nullptr), 0);
    EXPECT_FALSE(fs::exists(t.completed + "/planted.bin"));
    EXPECT_TRUE(fs::exists(tag(t.completed, ".tor")));
    EXPECT_TRUE(fs::exists(t.completed + "/a.bin"));
  }
}

}  // namespace
}  // namespace swarmelapi_test
