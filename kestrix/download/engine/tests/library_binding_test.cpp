// Binding of the engine libraries over stand-in libraries copied into a temporary install tree:
// the load order, the lookup order, the codes of a missing file and a missing name, what stays
// as it was, and the null-safe calls before, during and after binding.
#include "kestrix/download/engine/library_binding.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "kestrix/common/tests/log_capture.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/download/engine/client_entry_points.h"
#include "kestrix/download/engine/file_store_entry_points.h"
#include "kestrix/download/engine/library_loader.h"
#include "kestrix/download/engine/tests/engine_test_tree.h"
#include "testing/fake-engine/fake_library.h"

namespace {

using kcore::ClientEntry;

// Passes every call to the system loader and writes down what was asked.
class RecordingLoader : public kcore::LibraryLoader {
 public:
  // The loader that SetLibraryLoader() returns is kept and handed back in the destructor, so
  // recorders must be destroyed in the reverse order of their creation. Here each one is a local
  // of a single test or table row.
  RecordingLoader() : previous_(kcore::SetLibraryLoader(this)) {}
  ~RecordingLoader() override { kcore::SetLibraryLoader(previous_); }
  void* Open(const std::string& path) override {
    // The last two path components are kept, because the temporary tree has a different name on
    // each run. In "/tmp/t/tarnelservice/libswarmelcore.so" the inner rfind finds the last slash,
    // the outer one starts a character before it and finds the slash ahead of "tarnelservice".
    // With no slash, npos + 1 wraps to 0 and the whole text is kept.
    opened.push_back(path.substr(path.rfind('/', path.rfind('/') - 1) + 1));
    return kcore::SystemLibraryLoader().Open(path);
  }
  void* Symbol(void* library, const char* name) override {
    // The name is written down before the lookup, so one that the library lacks still counts as
    // looked up.
    looked.push_back(name);
    return kcore::SystemLibraryLoader().Symbol(library, name);
  }
  std::string LastError() override { return kcore::SystemLibraryLoader().LastError(); }

  std::vector<std::string> opened;  // "tarnelservice/libswarmelcore.so", ...
  std::vector<std::string> looked;

 private:
  // Not owned, and restored when the recorder goes.
  kcore::LibraryLoader* previous_;
};

// 4242 differs from the stub's 0 and the unbound 1805, so the result alone tells which function
// answered.
int sentinelSetAccountId(const char*) { return 4242; }

// The entry points are shared by the whole process. They are cleared before each test and again
// after it, so no test starts with pointers that another one left.
class LibraryBindingTest : public testing::Test {
 protected:
  void SetUp() override {
    kcore::ClearClientEntryPoints();
    kcore::ClearFileStoreEntryPoints();
  }
  void TearDown() override {
    kcore::ClearClientEntryPoints();
    kcore::ClearFileStoreEntryPoints();
  }
  // Each index is cast to ClientEntry, so the count is right only while the enumerators run from 0
  // without gaps. A bound entry adds 1, an unbound one 0.
  int boundCount() {
    int n = 0;
    for (int i = 0; i < kcore::kClientEntryCount; ++i) n += kcore::ClientEntryBound(ClientEntry(i));
    return n;
  }
};

// The order is part of the check: the names that the recorder saw must equal the first part of
// this list. corvane_SetAccountId stands last, which is why a library without it still gets nine
// entry points bound.
const std::vector<std::string> kLookupOrder = {
    "corvane_initialize",          "corvane_initialize_ex",
    "corvane_uninitialize",        "corvane_create_interface",
    "corvane_release_interface",   "corvane_CombineTorrentStringW",
    "corvane_CrackTorrentStringW", "corvane_GetTotalFoldersAndPeersOnTracker",
    "corvane_GetTotalPeersOfFolder", "corvane_SetAccountId",
};

}  // namespace

TEST_F(LibraryBindingTest, UnboundEntryPointsAnswer1805) {
  corvane_interface* object = nullptr;
  // The outputs start with values that no unbound call should produce, so any write to them would
  // show in the checks below.
  uint32_t a = 7, b = 7;
  char16_t text[103] = {u'x'};
  // Null arguments are fine here, since an unbound entry point has to answer without a library
  // behind it. The int() casts are there because brace initialisation refuses a narrowing
  // conversion.
  const int results[] = {
      kcore::EngineInitialize(1),
      kcore::EngineInitializeEx(1, 0),
      kcore::EngineUninitialize(),
      kcore::EngineCreateInterface(u"kestrix", &object),
      kcore::EngineReleaseInterface(nullptr),
      kcore::EngineCombineTorrentString(nullptr, 0, nullptr, text),
      kcore::EngineCrackTorrentString(u"", nullptr, nullptr, nullptr),
      kcore::EngineGetTotalPeersOfFolder("h", "1", nullptr, &a, &b),
      kcore::EngineGetTotalFoldersAndPeersOnTracker("h", "1", &a, &b),
      kcore::EngineSetAccountId("1"),
      int(kcore::FsOpenTorrent("x", nullptr)),
      int(kcore::FsCloseTorrent(nullptr)),
      int(kcore::FsDecompressTorrent(nullptr, 0, nullptr)),
      int(kcore::FsCreateTorrent("x", 0, 0, nullptr, nullptr)),
      int(kcore::FsCreateTorrentEx("x", "", "", 0, 0, nullptr, nullptr)),
      int(kcore::FsDeleteObsoleteFiles("x", nullptr)),
      int(kcore::FsSaveTorrent("x", nullptr)),
  };
  for (int r : results) EXPECT_EQ(r, 1805);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(text[0], u'x') << "outputs are not touched";
}

TEST_F(LibraryBindingTest, BindingTable) {
  // "bound" and "looked" are separate because they differ when a name is missing: the row without
  // corvane_SetAccountId looks up 10 names and binds 9. After a failed load both are 0.
  struct Case {
    const char* what;
    const char* core;    // copied to tarnelservice/libswarmelcore.so (null: none)
    const char* api;     // copied to tarnelservice/libswarmelapi.so (null: none)
    const char* besideCore;  // copied to libswarmelcore.so in the tree itself (null: none)
    uint32_t client;
    int bound;           // entry points bound by the client binding
    size_t looked;       // names the client binding looked up
    uint32_t fileStore;
  } const cases[] = {
      {"all names", STUB_SWARMELCORE_SO, STUB_SWARMELAPI_SO, nullptr, 0, 10, 10, 0},
      {"no corvane_SetAccountId", STUB_SWARMELCORE_SO, STUB_SWARMELAPI_NOACCOUNT_SO, nullptr, 127, 9, 10, 0},
      {"libswarmelapi.so missing", STUB_SWARMELCORE_SO, nullptr, nullptr, 126, 0, 0, 0},
      {"libswarmelcore.so missing", nullptr, STUB_SWARMELAPI_SO, nullptr, 126, 0, 0, 126},
      {"libswarmelcore.so only beside the program", nullptr, STUB_SWARMELAPI_SO, STUB_SWARMELCORE_SO, 126, 0, 0, 0},
      {"file store without its names", STUB_SWARMELAPI_SO, STUB_SWARMELAPI_SO, nullptr, 0, 10, 10, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the nine pointers bound in the second row would still be counted in the third,
    // which expects none.
    kcore::ClearClientEntryPoints();
    kcore::ClearFileStoreEntryPoints();
    // A tree for each row keeps the files of one row from satisfying the loads of the next.
    EngineTree tree;
    if (c.core) tree.put(c.core, "tarnelservice/libswarmelcore.so");
    if (c.api) tree.put(c.api, "tarnelservice/libswarmelapi.so");
    // This row shows where the two bindings differ: with the file only in the tree's root the file
    // store still binds (0), while the client binding gives 126.
    if (c.besideCore) tree.put(c.besideCore, "libswarmelcore.so");
    LogCapture log;
    RecordingLoader loader;
    EXPECT_EQ(kcore::BindClientLibrary(), c.client);
    EXPECT_EQ(boundCount(), c.bound);
    ASSERT_LE(loader.looked.size(), kLookupOrder.size());
    // Comparing the whole sequence checks both the order and the stopping point: a "looked" of 0
    // gives an empty list, 10 gives all of kLookupOrder.
    EXPECT_EQ(loader.looked, std::vector<std::string>(kLookupOrder.begin(), kLookupOrder.begin() + c.looked));
    // A load failure is logged with the library's path, a missing name with the name itself, so
    // the two codes are told apart in the log as well.
    if (c.client == 126) {
      EXPECT_NE(log.text().find("error load " + tree.home()), std::string::npos) << log.text();
    }
    if (c.client == 127) {
      EXPECT_NE(log.text().find("error bind corvane_SetAccountId fail:"), std::string::npos);
    }

    // The file store is bound after the client in the same tree and has its own result: with
    // libswarmelapi.so missing the client gives 126 and this still gives 0. In the last row the
    // file loads but lacks the file store's names, hence 127.
    EXPECT_EQ(kcore::BindFileStoreLibrary(), c.fileStore);
    EXPECT_EQ(kcore::FileStoreEntryBound(kcore::FileStoreEntry::SaveTorrent), c.fileStore == 0);
  }
}

TEST_F(LibraryBindingTest, LoadsTheFileStoreFirstAndLooksUpNothingWhenALoadFails) {
  EngineTree tree;
  tree.put(STUB_SWARMELCORE_SO, "tarnelservice/libswarmelcore.so");
  RecordingLoader loader;
  EXPECT_EQ(kcore::BindClientLibrary(), 126u);
  // Both loads are attempted before any lookup, so the first library's success leads to no lookups
  // once the second one fails.
  EXPECT_EQ(loader.opened,
            (std::vector<std::string>{"tarnelservice/libswarmelcore.so", "tarnelservice/libswarmelapi.so"}));
  EXPECT_TRUE(loader.looked.empty());

  tree.put(STUB_SWARMELAPI_SO, "tarnelservice/libswarmelapi.so");
  // Emptied so that the list below holds only what the file store binding opens.
  loader.opened.clear();
  EXPECT_EQ(kcore::BindFileStoreLibrary(), 0u);
  EXPECT_EQ(loader.opened, std::vector<std::string>{"tarnelservice/libswarmelcore.so"}) << "no fallback needed";
}

TEST_F(LibraryBindingTest, MissingNameLeavesTheLaterEntryPointAsItWas) {
  EngineTree tree;
  tree.put(STUB_SWARMELCORE_SO, "tarnelservice/libswarmelcore.so");
  tree.put(STUB_SWARMELAPI_NOACCOUNT_SO, "tarnelservice/libswarmelapi.so");
  kcore::ClientEntryPoints before;
  // The sentinel sits in the last slot before binding. If binding cleared the table first, or
  // stored a null for the missing name, the call below would not return 4242.
  before.SetAccountId = &sentinelSetAccountId;
  kcore::SetClientEntryPoints(before);
  EXPECT_EQ(kcore::BindClientLibrary(), 127u);
  EXPECT_EQ(kcore::EngineSetAccountId("1"), 4242) << "the pointer after the missing name is untouched";

  // The nine that were found are the library's own: the call reaches the stub.
  EXPECT_EQ(kcore::EngineInitializeEx(12345, 0), 0);
  const std::string api = tree.file("tarnelservice/libswarmelapi.so");
  // RTLD_NOLOAD loads nothing: it gives a handle only when the library is already in the process,
  // so a null here would mean that the failed binding had unloaded it.
  void* library = ::dlopen(api.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the library stays loaded";
  // The stub remembers the arguments of its last initialisation. Reading them through the same
  // loaded library proves that the call arrived there with its arguments in order.
  auto last = reinterpret_cast<void (*)(uint32_t*, int*)>(::dlsym(library, "stub_last_initialize"));
  ASSERT_NE(last, nullptr);
  // Both start values differ from the expected 12345 and 0, so a reader function that wrote
  // nothing would be noticed.
  uint32_t account = 0;
  int noUpload = -1;
  last(&account, &noUpload);
  EXPECT_EQ(account, 12345u);
  EXPECT_EQ(noUpload, 0);

  kcore::ClearClientEntryPoints();
  EXPECT_EQ(kcore::EngineInitializeEx(1, 0), 1805) << "after the manager let go of the engine";
}

// kxtool stands beside tarnelservice/ in build/dist and binds the real libraries there.
TEST(EngineCli, BindsTheLibrariesOfItsInstallTree) {
  const ProgramResult real = runProgram({std::string(KX_DIST_DIR) + "/kxtool", "engine", "bind"});
  EXPECT_EQ(real.exitCode, 0) << real.err;
  EXPECT_EQ(real.out, "client 0\nfilestore 0\n");

  EngineTree tree;
  tree.put(STUB_SWARMELCORE_SO, "tarnelservice/libswarmelcore.so");
  tree.put(STUB_SWARMELAPI_NOACCOUNT_SO, "tarnelservice/libswarmelapi.so");
  // The exit code is 1 as soon as one binding fails, even though the file store reports 0, and
  // both results are still printed. A surplus argument gives 2.
  const ProgramResult stub =
      runProgram({std::string(KX_DIST_DIR) + "/kxtool", "--datadir", tree.home(), "engine", "bind"});
  EXPECT_EQ(stub.exitCode, 1);
  EXPECT_EQ(stub.out, "client 127\nfilestore 0\n");
  EXPECT_NE(stub.err.find("bind corvane_SetAccountId fail:"), std::string::npos) << stub.err;
  EXPECT_EQ(runProgram({std::string(KX_DIST_DIR) + "/kxtool", "engine", "bind", "x"}).exitCode, 2);
}

// The scripted engine stands behind the entry points the way the library would.
TEST_F(LibraryBindingTest, ScriptedEngineBehindTheEntryPoints) {
  // Declared first because FakeLibrary holds a plain pointer to it, which is taken back with
  // Use(nullptr) before the engine goes out of scope.
  fakes::FakeEngine engine;
  fakes::FakeLibrary::Use(&engine);
  kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
  corvane_interface* object = nullptr;
  ASSERT_EQ(kcore::EngineCreateInterface(u"kestrix", &object), 0);
  EXPECT_EQ(object, &engine);
  fakes::FakeFolder f;
  f.folderId = fakes::GameFolderId(8006);
  f.statusWord = 4;
  engine.AddFolder(f);
  uint32_t status = 0;
  // This call goes to the object itself and not through an entry point, so it is absent from the
  // call list checked below.
  EXPECT_EQ(object->GetFolderStatus(&f.folderId, &status), 0);
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(kcore::EngineReleaseInterface(object), 0);
  corvane_id folder{}, content{};
  uint64_t stamp = 0;
  // The text is split at its dashes: "8006" becomes the folder and "1700000000" the stamp.
  EXPECT_EQ(kcore::EngineCrackTorrentString(u"8006-1700000000-00112233445566778899aabbccddeeff", &folder, &stamp,
                                            &content),
            0);
  EXPECT_EQ(fakes::FolderIdText(folder), "8006");
  EXPECT_EQ(stamp, 1700000000u);
  EXPECT_EQ(fakes::FakeLibrary::Calls(),
            (std::vector<std::string>{"corvane_create_interface", "corvane_release_interface",
                                      "corvane_CrackTorrentStringW"}));
  fakes::FakeLibrary::Use(nullptr);
  kcore::ClearClientEntryPoints();
  EXPECT_EQ(kcore::EngineCreateInterface(u"kestrix", &object), 1805);
}
