// The folder manager's methods against a transfer engine running in this process (its own
// install folder, ports in this test's private network), called directly and, for the blocks,
// through the RPC as a client receives them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "platform/ini.h"
#include "platform/little_endian.h"
#include "platform/tests/test_dir.h"
#include "platform/text.h"
#include "platform/win_error.h"
#include "swarmelconn/vnet.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/server.h"
#include "swarmelrpc/stub.h"
#include "swarmelsrv/service/engine_adapter.h"
#include "swarmelsrv/service/folder_blocks.h"
#include "swarmelsrv/service/folder_manager_service.h"
#include "swarmelsrv/service/tests/folder_db_fixture.h"

namespace {

using namespace swarmelsrv;
using platform::BstrPtr;
using swarmelrpc::ConnectionInformation;
using swarmelrpc::DownloadProgress;
using swarmelrpc::FolderInformation;

// Copies the text's characters over a zeroed id, so "A" is 0x41 followed by zeros and differs from
// "A2". The text must not be longer than the 16 id bytes, as nothing here cuts it.
Guid guid(const char* text) {
  Guid g{};
  std::memcpy(g.bytes, text, std::strlen(text));
  return g;
}

BstrPtr text(const std::u16string& s) { return BstrPtr(platform::sysAllocString(s)); }

// A view into the block, not a copy: the reference is good only while the caller's block lives.
const FolderInformation& recordOf(const uint8_t* packed) {
  return *reinterpret_cast<const FolderInformation*>(packed + swarmelrpc::kFolderInfoRecordOffset);
}

// The root text starts at byte 88, after 8 leading bytes and the 80-byte record. RootByteLen
// counts bytes without the terminator, so it is halved for UTF-16 units: 20 gives 10 characters.
std::u16string rootOf(const uint8_t* packed) {
  const FolderInformation& fi = recordOf(packed);
  return std::u16string(reinterpret_cast<const char16_t*>(packed + 8 + 80), fi.RootByteLen / 2);
}

// Runs a real engine over a fresh directory for each test. Requests go through fm to control and
// on to the engine held by adapter, while state is set by hand, which lets a test close and open
// the state check without stopping the engine.
class FolderManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir((home() + "/appdata").c_str(), 0755);
    ::mkdir((home() + "/appdata/conf").c_str(), 0755);
    platform_test::writeFile(home() + "/machine-id", "00112233445566778899aabbccddeeff\n");
    platform_test::writeFile(conf("peers.ini"), "[peers]\n[priorities]\n2001=5\n");  // read only beside [peers]
  }
  // From the user down to the used: fm works over *control and control over *adapter, so the
  // opposite order would leave references to destroyed objects.
  void TearDown() override {
    fm.reset();
    control.reset();
    adapter.reset();
  }

  // Starts the engine (after `before` saw it) and the folder manager over it; state 4.
  void start(const std::function<void(TransferEngine&)>& before = {}, FolderManagerOptions fmo = {}) {
    EngineOptions o;
    o.home = home();
    o.machine_id_path = home() + "/machine-id";
    // A file the fixture never creates, so the engine starts without route data from the machine.
    o.route_path = home() + "/no-route";
    o.timing.downloadWaitMs = 20;
    o.timing.serverWaitMs = 20;
    o.timing.liveLogGate = "kx-fm-test-no-viewer";
    o.timing.liveLogPort = 9;
    adapter = std::make_unique<EngineAdapter>(std::move(o));
    if (before) before(*adapter->transfer());
    control = std::make_unique<EngineControl>(*adapter, state, dir.file("i.lock"));
    fm = std::make_unique<FolderManagerService>(*control, std::move(fmo));
    // The state is moved by hand around startEngine; until it reaches running, the checked methods
    // answer 21. ASSERT returns from this helper only, so after a failed start the test body goes
    // on with the state still at starting.
    state.set(kEngineStarting);
    ASSERT_EQ(control->startEngine(), 0u);
    state.set(kEngineRunning);
  }
  // Usable between start() and the release of the instance; after releaseInstance transfer() is
  // null and this would dereference it.
  TransferEngine& engine() { return *adapter->transfer(); }

  // A total other than 0 stores a folder as complete (Status 4), a total of 0 as one to be fetched
  // (Status 0); tests choose the starting status this way. The fixed 77 is the time stamp that the
  // info block must give back.
  HRESULT add(const char* id, const char* content, const std::u16string& root, uint64_t total = 1,
              uint32_t priority = 0) {
    const Guid a = guid(id), b = guid(content);
    auto r = text(root);
    return fm->AddFolder(0x004D4152564F4C44ull, &a, &b, total, 77, nullptr, r.get(), nullptr, priority);
  }
  // Answers the packed status word, lowest byte first: Status, LastStatus, Priority,
  // ComparingMode. Any error code becomes 0xFFFFFFFF, so this tells that a folder is not available
  // but not why; 0xDEAD would show a call that returned 0 without writing its result.
  uint32_t status(const char* id) {
    const Guid a = guid(id);
    uint32_t s = 0xDEAD;
    return fm->GetFolderStatusByFolderId(&a, &s) == 0 ? s : 0xFFFFFFFF;
  }
  std::string home() const { return dir.path(); }
  std::string conf(const char* name) const { return home() + "/appdata/conf/" + name; }

  // Declared in order of use, so that even without TearDown the members are destroyed from fm back
  // to the directory.
  platform_test::TestDir dir;
  EngineState state;
  std::unique_ptr<EngineAdapter> adapter;
  std::unique_ptr<EngineControl> control;
  std::unique_ptr<FolderManagerService> fm;
};

TEST_F(FolderManagerTest, FolderOperationsAndTheirCodes) {
  start();
  uint32_t change = 0;
  ASSERT_EQ(fm->GetLastChange(&change), 0);
  EXPECT_EQ(change, 1u);  // loaded

  ASSERT_EQ(add("A", "cA", u"/games/A", 1, 3), 0);
  EXPECT_EQ(status("A"), 0x00030004u);  // Status 4, LastStatus 0, Priority 3, ComparingMode 0
  ASSERT_EQ(fm->GetLastChange(&change), 0);
  // One successful add moves the counter by exactly one, from 1 to 2.
  EXPECT_EQ(change, 2u);
  // 183 for the same root (A-Z folded), the same folder id or the same content id.
  EXPECT_EQ(add("A2", "cA2", u"/GAMES/a"), 183);
  EXPECT_EQ(add("A", "cA3", u"/games/A3"), 183);
  EXPECT_EQ(add("A4", "cA", u"/games/A4"), 183);
  // The priority table wins for a numbered folder.
  ASSERT_EQ(add("2001", "c2001", u"/games/2001", 0, 1), 0);
  // Total 0 gives Status 0, and the priority byte is the 5 from the [priorities] line of SetUp,
  // not the 1 passed to add.
  EXPECT_EQ(status("2001"), 0x00050000u);

  const Guid unknown = guid("nobody");
  // Stopping an unknown folder counts as done, while restarting it or beginning or ending its
  // download answers 2.
  EXPECT_EQ(fm->StopFolder(&unknown), 0);
  EXPECT_EQ(fm->RestartFolder(&unknown), 2);
  EXPECT_EQ(fm->BeginFolderDownload(&unknown, 1, 1, 0), 2);
  EXPECT_EQ(fm->EndFolderDownload(&unknown), 2);
  EXPECT_EQ(status("nobody"), 0xFFFFFFFFu);

  const Guid a = guid("A");
  ASSERT_EQ(fm->BeginFolderDownload(&a, 500, 200, 0x15), 0);
  // 0x15 & 15 is 5, which lands in the top byte; Status goes from 4 to 2 and Priority 3 stays.
  EXPECT_EQ(status("A"), 0x05030002u);  // mode & 15
  ASSERT_EQ(fm->StopFolder(&a), 0);
  // Stopping adds 8 to the status, 2 + 8 = 10, and RestartFolder takes it off again, so the folder
  // resumes as the download it was. Only the low byte is compared, which leaves LastStatus out of
  // it.
  EXPECT_EQ(status("A") & 0xFF, 10u);
  ASSERT_EQ(fm->RestartFolder(&a), 0);
  EXPECT_EQ(status("A") & 0xFF, 2u);
  ASSERT_EQ(fm->EndFolderDownload(&a), 0);
  EXPECT_EQ(status("A") & 0xFF, 4u);

  // Every key of RemoveFolder is applied: three different folders go in one call.
  ASSERT_EQ(add("B", "cB", u"/games/B"), 0);
  ASSERT_EQ(add("C", "cC", u"/games/C"), 0);
  const uint64_t removedBefore = engine().objects().download.tally().folder_removed;
  const Guid c = guid("cC");
  // Lower case on purpose: the folder was added as /games/B and must be found with A-Z folded.
  auto rootB = text(u"/games/b");
  EXPECT_EQ(fm->RemoveFolder(&a, rootB.get(), &c), 0);
  EXPECT_EQ(status("A"), 0xFFFFFFFFu);
  EXPECT_EQ(status("B"), 0xFFFFFFFFu);
  EXPECT_EQ(status("C"), 0xFFFFFFFFu);
  EXPECT_EQ(status("2001"), 0x00050000u);
  // Each removal waited for the download thread's answer to its "fr".
  EXPECT_EQ(engine().objects().download.tally().folder_removed, removedBefore + 3);
  EXPECT_EQ(fm->RemoveFolder(&a, rootB.get(), &c), 0);  // nothing left to find
  auto empty = text(u"");
  // An empty root counts as no key at all: it is not refused with 87 as a relative root is, and it
  // removes nothing.
  EXPECT_EQ(fm->RemoveFolder(nullptr, empty.get(), nullptr), 0);
  EXPECT_EQ(status("2001"), 0x00050000u);
}

// A root that cannot name exactly one folder is refused with 87 by every method that takes one,
// and nothing is stored or removed; a root with a surrogate pair is an ordinary root.
TEST_F(FolderManagerTest, RootsThatCannotNameOneFolderAreRefused) {
  start();
  ASSERT_EQ(add("K", "cK", u"/games/K"), 0);
  const Guid k = guid("K");
  // 13 bytes: six whole UTF-16 units, "/tmp/o", and half of a seventh. Cutting the length down to
  // whole units would make a valid root of it, so the byte length itself must be checked.
  const char oddBytes[] = {'/', 0, 't', 0, 'm', 0, 'p', 0, '/', 0, 'o', 0, 'x'};
  struct Case {
    const char* what;
    BstrPtr root;
  } cases[] = {
      {"relative, climbing", text(u"../../../../etc")},
      {"relative", text(u"games/K")},
      {"lone high surrogate", text(u"/games/\xD800x")},
      {"lone low surrogates", text(u"\xDC00\xDC01\xDC02\xDC03")},
      {"high surrogate at the end", text(u"/games/K\xD83D")},
      {"odd byte length", BstrPtr(platform::sysAllocStringByteLen(oddBytes, sizeof oddBytes))},
  };
  uint32_t before = 0, after = 0;
  ASSERT_EQ(fm->GetLastChange(&before), 0);
  int n = 0;
  for (auto& c : cases) {
    // The two initializers run in order, so both use the same n before it grows: bad0 with cbad0,
    // then bad1 with cbad1. Fresh ids in each round keep the duplicate answer 183 from hiding a
    // missing 87.
    const Guid id = guid(("bad" + std::to_string(n)).c_str()), content = guid(("cbad" + std::to_string(n++)).c_str());
    EXPECT_EQ(fm->AddFolder(0x004D4152564F4C44ull, &id, &content, 1, 77, nullptr, c.root.get(), nullptr, 0), 87)
        << c.what;
    // A marker that is never dereferenced; it shows that a refused call leaves the out pointer
    // alone.
    Bstr info = reinterpret_cast<Bstr>(0x1);
    EXPECT_EQ(fm->GetFolderInfoByPath(c.root.get(), &info), 87) << c.what;
    EXPECT_EQ(info, reinterpret_cast<Bstr>(0x1)) << c.what;
    // K's own valid id goes along with the bad root, so the refusal has to come before any key is
    // applied; otherwise K would be gone by the status check below.
    EXPECT_EQ(fm->RemoveFolder(&k, c.root.get(), nullptr), 87) << c.what;
  }
  ASSERT_EQ(fm->GetLastChange(&after), 0);
  EXPECT_EQ(after, before) << "nothing was written";
  EXPECT_EQ(status("K") & 0xFF, 4u) << "the refused removals left K alone";
  Bstr list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(fm->GetFolderList(0, 1, &list, &count), 0);
  BstrPtr owned(list);
  EXPECT_EQ(count, 1u);

  EXPECT_EQ(add("P", "cP", u"/games/\xD83D\xDE00"), 0) << "a surrogate pair is a character";
}

// Looks one folder up by root, folder id and content id and expects the same bytes from each. The
// 136 bytes are 96 fixed ones plus three texts, each with its terminator and rounded up to 8: the
// root's 20 + 2 become 24, the empty download path and the empty tracker text 8 each.
TEST_F(FolderManagerTest, InfoBlockIsSizedByItsTexts) {
  start();
  ASSERT_EQ(add("F", "cF", u"/g/0123456", 4096, 2), 0);  // 10 characters
  const Guid f = guid("F"), cf = guid("cF");
  // Differs from the stored root in case; the block must still carry the root as it was added,
  // which rootOf checks below.
  auto root = text(u"/G/0123456");
  Bstr byPath = nullptr, byId = nullptr, byContent = nullptr;
  ASSERT_EQ(fm->GetFolderInfoByPath(root.get(), &byPath), 0);
  ASSERT_EQ(fm->GetFolderInfoByFolderId(&f, &byId), 0);
  ASSERT_EQ(fm->GetFolderInfoByContentId(&cf, &byContent), 0);
  BstrPtr o1(byPath), o2(byId), o3(byContent);
  for (Bstr b : {byPath, byId, byContent}) {
    EXPECT_EQ(platform::sysStringByteLen(b), 136u);
    // The allocation is larger than the reported length, so a reader must go by the string length
    // and not by the allocated size.
    EXPECT_EQ(platform::sysAllocatedBytes(b), 2008u);
    EXPECT_EQ(std::memcmp(b, byId, 136), 0);
  }
  const auto* p = reinterpret_cast<const uint8_t*>(byId);
  const FolderInformation& fi = recordOf(p);
  EXPECT_EQ(std::memcmp(fi.FolderId.bytes, f.bytes, 16), 0);
  EXPECT_EQ(std::memcmp(fi.ContentId.bytes, cf.bytes, 16), 0);
  EXPECT_EQ(fi.TotalBytes, 4096u);
  EXPECT_EQ(fi.Status, 4);
  EXPECT_EQ(fi.Priority, 2);
  EXPECT_EQ(fi.TimeStamp, 77u);
  EXPECT_NE(fi.UpdateTime, 0u);
  EXPECT_EQ(fi.OwnerId, 0x004D4152564F4C44ull);
  // 10 characters of 2 bytes, the terminator not counted.
  EXPECT_EQ(fi.RootByteLen, 20);
  EXPECT_EQ(fi.TmpFileByteLen, 0);
  EXPECT_EQ(rootOf(p), u"/g/0123456");
  EXPECT_EQ(swarmelrpc::packedRecordBytes(fi), 136u);

  // Not found: 2 and the out pointer untouched.
  Bstr untouched = reinterpret_cast<Bstr>(0x1);
  auto other = text(u"/g/none");
  const Guid none = guid("none");
  EXPECT_EQ(fm->GetFolderInfoByPath(other.get(), &untouched), 2);
  // A null path is answered like a path that was not found, not with the 87 of a malformed root.
  EXPECT_EQ(fm->GetFolderInfoByPath(nullptr, &untouched), 2);
  EXPECT_EQ(fm->GetFolderInfoByFolderId(&none, &untouched), 2);
  EXPECT_EQ(fm->GetFolderInfoByContentId(&none, &untouched), 2);
  EXPECT_EQ(untouched, reinterpret_cast<Bstr>(0x1));
}

TEST_F(FolderManagerTest, ListLeavesOutExactlyCompletedFoldersUnlessAllAreAsked) {
  start();
  // Preset to values that cannot be right: unlike the info methods, which leave the pointer alone
  // when nothing is found, an empty list must write null and 0.
  Bstr list = reinterpret_cast<Bstr>(0x1);
  uint32_t count = 9;
  ASSERT_EQ(fm->GetFolderList(1, 1, &list, &count), 0);  // no folders at all
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(add("L1", "cL1", u"/games/L1"), 0);
  ASSERT_EQ(add("L2", "cL2", u"/games/L2"), 0);
  count = 9;
  // With 0 as the second argument folders of Status 4 are left out; both are complete, so the call
  // succeeds with an empty list although two folders exist.
  ASSERT_EQ(fm->GetFolderList(0x004D4152564F4C44ull, 0, &list, &count), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(fm->GetFolderList(12345, 1, &list, &count), 0);  // the owner is not looked at
  BstrPtr all(list);
  ASSERT_EQ(count, 2u);
  // Here the whole allocation is reported as the length, in steps of 2048 bytes. The length
  // therefore does not tell where the records end; count does.
  EXPECT_EQ(platform::sysStringByteLen(list), platform::sysAllocatedBytes(list));
  EXPECT_EQ(platform::sysStringByteLen(list) % 2048, 0u);
  const auto* p = reinterpret_cast<const uint8_t*>(list);
  // A record's own size is the distance to the next one; the list holds no table of offsets.
  const uint32_t first = swarmelrpc::packedRecordBytes(recordOf(p));
  EXPECT_EQ(rootOf(p), u"/games/L1");
  EXPECT_EQ(rootOf(p + first), u"/games/L2");

  // Completed and suspended (12) is listed; so is a folder being fetched (0).
  const Guid l2 = guid("L2");
  // Status 4 becomes 4 + 8 = 12, which is no longer exactly 4, so L2 is listed from here on. L1
  // stays at 4 and is the one left out of the next list.
  ASSERT_EQ(fm->StopFolder(&l2), 0);
  ASSERT_EQ(add("L3", "cL3", u"/games/L3", 0), 0);
  ASSERT_EQ(fm->GetFolderList(0, 0, &list, &count), 0);
  BstrPtr some(list);
  ASSERT_EQ(count, 2u);
  p = reinterpret_cast<const uint8_t*>(list);
  EXPECT_EQ(recordOf(p).Status, 12);
  EXPECT_EQ(recordOf(p + swarmelrpc::packedRecordBytes(recordOf(p))).Status, 0);
}

// The limit mode alone decides what becomes of the send argument, while the receive argument is
// stored in every mode of the table but 2. In mode 3 a send value of 5000 is raised to 0x400000,
// but 4096 passes as it is; mode 10 ignores the argument and stores 10 x 1048576 = 10485760.
TEST_F(FolderManagerTest, ConnectionLimitsFollowTheLimitMode) {
  start();
  struct Case {
    uint32_t mode, receive, send;
    uint32_t wantReceive, wantSend;
  } cases[] = {
      {3, 0x76543210, 5000, 0, 0x400000},         // "no rate" counts 0; a small send limit is raised
      {3, 100000, 4096, 100000, 4096},            // 4096 means none: not raised
      {3, 100000, 0x400001, 100000, 0x400001},
      {2, 1, 1, 0xAAAA, 0xBBBB},                  // nothing changes
      {10, 0x76543210, 5000, 0, 10485760},        // M x 1 MiB
      {2047, 7, 5000, 7, 2047},                   // M as it is
      {0, 9, 9, 9, 0},
      {1, 0xFFFFFFFF, 9, 0, 0},
  };
  EngineValues& v = engine().values();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    v.limit_mode = c.mode;
    // Marker values tell "left alone" from "set to 0": mode 2 must keep both of them, modes 0 and
    // 1 must overwrite the send limit with 0.
    v.receive_rate_limit = 0xAAAA;
    v.send_rate_limit = 0xBBBB;
    EXPECT_EQ(fm->SetConnectionLimit(1, 2, c.receive, c.send), 0);
    EXPECT_EQ(v.receive_rate_limit.load(), c.wantReceive);
    EXPECT_EQ(v.send_rate_limit.load(), c.wantSend);
    EXPECT_EQ(v.max_receive_connections.load(), 200u);  // the connection limits are ignored
  }
  // Without the state check: also while the engine is not running.
  state.set(kEngineStopping);
  v.limit_mode = 3;
  EXPECT_EQ(fm->SetConnectionLimit(0, 0, 123456, 0), 0);
  EXPECT_EQ(v.receive_rate_limit.load(), 123456u);
}

TEST_F(FolderManagerTest, ConnectionInformationRefreshesMemoryEvery64thCall) {
  TransferFigures figures;
  figures.bytesReceived = 111;
  figures.bytesSent = 222;
  // In order: the byte total, the tick of the last sample, the oldest sample and the start, the
  // latter two as bytes and tick. The send window is left at its defaults, so at tick 100000 its
  // last sample is long out of date.
  figures.receive = {5000, 99000, {1000, 90000}, {0, 0}};
  figures.maxSendRate = 7;
  figures.sendingConnections = 3;
  // Counters of their own: the engine's download thread refreshes its own on quiet ticks.
  MemoryCounters memory;
  FolderManagerOptions o;
  o.figures = [&] { return figures; };
  // A fixed clock makes the rates below exact numbers instead of ranges.
  o.tickMs = [] { return uint64_t{100000}; };
  o.memory = &memory;
  start({}, o);
  // A large reservation: the virtual size grows far beyond what is resident.
  const size_t reserve = size_t{2} << 30;
  void* big = ::mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  ConnectionInformation ci{};
  // Calls 1 to 63 must report zeros, as nothing has been read yet; the call after the loop is the
  // 64th and the first to refresh.
  for (int i = 1; i < 64; ++i) {
    ASSERT_EQ(fm->GetConnectionInformation(&ci), 0);
    ASSERT_EQ(ci.WorkingSetSize + ci.PeakWorkingSetSize + ci.PagefileUsage + ci.PeakPagefileUsage, 0u) << i;
  }
  ASSERT_EQ(fm->GetConnectionInformation(&ci), 0);
  MemoryFigures now;
  ASSERT_TRUE(MemoryCounters::read("/proc/self/status", now));
  ::munmap(big, reserve);
  EXPECT_GT(ci.WorkingSetSize, 0u);
  // The process may grow or shrink between the refresh and the direct read, so the two need only
  // agree within a factor of two.
  EXPECT_LT(ci.WorkingSetSize, now.workingSet * 2);
  EXPECT_GT(ci.WorkingSetSize * 2, now.workingSet);
  EXPECT_LT(ci.WorkingSetSize, uint64_t{1} << 30) << "the virtual size was reported";
  EXPECT_GE(ci.PeakWorkingSetSize, ci.WorkingSetSize);
  EXPECT_GT(ci.PagefileUsage, 0u);
  EXPECT_LT(ci.PagefileUsage, uint64_t{1} << 30);
  EXPECT_GE(ci.PeakPagefileUsage, ci.PagefileUsage);
  EXPECT_EQ(ci.TotalBytesReceived, 111u);
  EXPECT_EQ(ci.TotalBytesSent, 222u);
  // 4000 bytes over 10000 ms: (4096000 + 10000) / 10001 = 410. Adding the elapsed time before
  // dividing by one more than it rounds up, and the one keeps the divisor above 0.
  EXPECT_EQ(ci.CurrentReceivingRate, ((5000u - 1000u) * 1024u + 10000u) / 10001u);
  EXPECT_EQ(ci.CurrentSendingRate, 0u);  // no sample for 10 s
  EXPECT_EQ(ci.MaximumSendRate, 7u);
  EXPECT_EQ(ci.CurrentSendingConnections, 3u);
  EXPECT_EQ(ci.MaxReceiveConnectionLimit, 200u);
  EXPECT_EQ(ci.MaxSendConnectionLimit, engine().values().max_send_connections.load());
  // The kept values stay until the next 64th call.
  const uint64_t kept = ci.WorkingSetSize;
  // The 65th call: the memory figures are repeated, not read anew.
  ASSERT_EQ(fm->GetConnectionInformation(&ci), 0);
  EXPECT_EQ(ci.WorkingSetSize, kept);
}

// The rate is bytes x 1024 over the elapsed milliseconds plus one, rounded up, measured from the
// oldest sample, or from the start if that sample is not before now. So 4999 bytes since 98000
// give (5118976 + 2000) / 2001 = 2559. A total below the sample counts as 0 bytes. In the last row
// 2^62 x 1024 does not fit in 64 bits and would wrap to 0, so the result must be capped, not
// computed plainly.
TEST(ConnectionFigures, CurrentRateTable) {
  struct Case {
    const char* what;
    RateWindowView w;
    uint64_t now;
    uint32_t want;
  } cases[] = {
      {"stale: last sample 10 s ago", {5000, 90000, {0, 80000}, {0, 0}}, 100000, 0},
      {"oldest sample", {5000, 95000, {1000, 90000}, {0, 0}}, 100000, (4000u * 1024 + 10000) / 10001},
      {"oldest at now: the start", {5000, 99999, {1000, 100000}, {1, 98000}}, 100000, (4999u * 1024 + 2000) / 2001},
      {"nothing before now", {5000, 99999, {1000, 100000}, {1, 100000}}, 100000, 0},
      {"total below the sample", {10, 99999, {20, 99000}, {0, 0}}, 100000, 1000u / 1001},
      {"huge: cut", {uint64_t{1} << 62, 99999, {0, 99998}, {0, 0}}, 100000, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) EXPECT_EQ(currentRate(c.w, c.now), c.want) << c.what;
}

TEST_F(FolderManagerTest, ProgressIsTheDownloadThreadsAnswer) {
  start();
  ASSERT_EQ(add("P", "cP", u"/games/P", 0), 0);  // a folder to fetch: the download thread takes it
  DownloadProgress dp{};
  dp.ContentId = guid("cP");
  HRESULT hr = 2;
  // The download thread takes the new folder in its own time, and until then the answer is 2. The
  // loop waits up to 2000 x 5 ms, about 10 seconds; another code ends it at once and shows up in
  // the assertion.
  for (int i = 0; i < 2000 && hr == 2; ++i) {
    hr = fm->GetDownloadProgressByContentId(&dp);
    if (hr == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(hr, 0);
  EXPECT_EQ(std::memcmp(dp.ContentId.bytes, guid("cP").bytes, 16), 0);
  EXPECT_EQ(dp.BytesTransferred, 0u);
  EXPECT_EQ(dp.DownloadConnections, 0);

  // Not in the download thread's table: its answer, and the record as it was.
  DownloadProgress untouched{};
  // Fields filled beforehand prove that an answer of 2 writes nothing into the caller's record.
  untouched.ContentId = guid("other");
  untouched.TotalBytes = 0x1234;
  untouched.IncompletePeers = 7;
  EXPECT_EQ(fm->GetDownloadProgressByContentId(&untouched), 2);
  EXPECT_EQ(untouched.TotalBytes, 0x1234u);
  EXPECT_EQ(untouched.IncompletePeers, 7);
}

TEST_F(FolderManagerTest, GateAndStopAgainstTheRunningEngine) {
  start();
  ASSERT_EQ(add("G", "cG", u"/games/G"), 0);
  const Guid g = guid("G");
  uint32_t v = 0;
  Bstr b = nullptr;
  ConnectionInformation ci{};
  DownloadProgress dp{};
  // Makes each call that checks the state and collects the codes. Several arguments are null or
  // zero, so the check has to come before the arguments are looked at. SetConnectionLimit and
  // corvane_datatypes are not in the list, as they work without the check.
  auto gated = [&] {
    return std::vector<HRESULT>{fm->GetConnectionInformation(&ci),
                                fm->GetLastChange(&v),
                                fm->GetFolderList(0, 1, &b, &v),
                                fm->GetFolderInfoByPath(nullptr, &b),
                                fm->GetFolderInfoByFolderId(&g, &b),
                                fm->GetFolderInfoByContentId(&g, &b),
                                fm->GetDownloadProgressByContentId(&dp),
                                fm->GetFolderStatusByFolderId(&g, &v),
                                fm->AddFolder(0, &g, &g, 0, 0, nullptr, nullptr, nullptr, 0),
                                fm->BeginFolderDownload(&g, 0, 0, 0),
                                fm->EndFolderDownload(&g),
                                fm->StopFolder(&g),
                                fm->RestartFolder(&g),
                                fm->RemoveFolder(&g, nullptr, nullptr),
                                fm->TestPortMapping(0, &b, nullptr)};
  };
  const std::vector<HRESULT> all21(15, 21);
  state.set(kEngineStarting);
  EXPECT_EQ(gated(), all21);
  state.set(kEngineRunning);
  // Answers 3 and leaves the engine stopping, after which the gate is closed again although this
  // test last set the state to running. A second call further down gives the same 3.
  EXPECT_EQ(fm->corvane_datatypes(nullptr, nullptr), 3);
  EXPECT_EQ(engine().state(), kStateStopping);
  EXPECT_EQ(gated(), all21);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(fm->SetConnectionLimit(0, 0, 5, 5), 0);
  EXPECT_EQ(fm->corvane_datatypes(nullptr, nullptr), 3);
  // The folder was not touched by the gated calls: it is there at the next start.
  fm.reset();
  control.reset();
  adapter.reset();
  // Starts a new engine over the same home, so G can only come from the stored database; its
  // unchanged status word shows that the gated stop, begin and remove calls left no trace.
  start();
  EXPECT_EQ(status("G"), 0x00000004u);
}

// Two engines cannot share a home. The second start fails while the first one runs, and a third
// engine gets the home once the first is stopped and its instance released.
TEST_F(FolderManagerTest, TheEngineLetsItsHomeGoWithTheInstance) {
  start();
  EngineOptions o;
  o.home = home();
  o.machine_id_path = home() + "/machine-id";
  o.route_path = home() + "/no-route";
  {
    TransferEngine second(o);
    EXPECT_EQ(second.start(), platform::kErrorSharingViolation);  // the home is taken
  }
  // Stop first, then release: the release drops the engine object, so from here on the fixture's
  // engine() must not be called.
  control->stopEngine();
  control->releaseInstance();
  EXPECT_EQ(adapter->transfer(), nullptr);
  TransferEngine next(o);
  EXPECT_EQ(next.start(), 0u);
  next.stop();
}

TEST_F(FolderManagerTest, ListOf18517LongestFoldersWalksFromTheBlockAlone) {
  constexpr uint32_t kFolders = 18517;
  // Has to be written before start(), since the engine loads its folders when it starts. SetUp has
  // already made the appdata folder.
  ASSERT_TRUE(swarmelsrv_test::writeFolderDatabase(home() + "/appdata/swarmelsrv.fdb", kFolders));
  start();
  ASSERT_EQ(engine().store().folder_count(), kFolders);
  // Through the RPC, as the client library receives it.
  swarmelrpc::ServerOptions so;
  so.socketPath = dir.file("fm.sock");
  std::unique_ptr<swarmelrpc::RpcServer> server;
  ASSERT_EQ(swarmelrpc::RpcServer::listen(so, *fm, server), 0u);
  server->start();
  std::unique_ptr<swarmelrpc::SocketChannel> ch;
  ASSERT_EQ(swarmelrpc::SocketChannel::connect(so.socketPath, ch), 0u);
  swarmelrpc::FolderManagerStub stub(std::move(ch));
  Bstr list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(stub.GetFolderList(0, 1, &list, &count), 0);
  BstrPtr owner(list);
  ASSERT_EQ(count, kFolders);
  const uint32_t size = platform::sysStringByteLen(list);
  EXPECT_EQ(size % 2048, 0u);
  // Walk with nothing but the block: each record's lengths lead to the next one.
  const auto* p = reinterpret_cast<const uint8_t*>(list);
  uint32_t at = 0;
  std::map<std::u16string, int> roots;
  for (uint32_t i = 0; i < count; ++i) {
    // The 88 bytes of prefix and record must lie inside the block before the lengths in them are
    // read; the whole record is checked once its size is known.
    ASSERT_LE(at + 88, size) << i;
    FolderInformation head;
    std::memcpy(&head, p + at + 8, 80);
    const uint32_t bytes = swarmelrpc::packedRecordBytes(head);
    // 96 fixed bytes, twice 518 + 2 = 520 for root and download path, and 8 for the empty tracker
    // text: 1144.
    ASSERT_EQ(bytes, 1144u) << i;
    ASSERT_LE(at + bytes, size) << i;
    EXPECT_EQ(head.RootByteLen, 518);
    // The download path is what travels under this length: the fixture leaves the temp file text
    // empty, yet 518 bytes are reported.
    EXPECT_EQ(head.TmpFileByteLen, 518);
    const std::u16string root(reinterpret_cast<const char16_t*>(p + at + 88), 259);
    // The last of the 259 units; a root cut short by even one unit would show something else here.
    ASSERT_EQ(root[258], u'r');
    EXPECT_EQ(platform::loadU16(p + at + 88 + 518), 0);  // the terminator
    ++roots[root];
    at += bytes;
  }
  EXPECT_EQ(at, kFolders * 1144u);
  // Each root carries its folder number in units 1 to 8, so as many different roots as folders
  // means that none was repeated or lost.
  EXPECT_EQ(roots.size(), kFolders);
  // The server calls into *fm, so it is stopped here, while the folder manager still exists.
  server->stop();
}

TEST(FolderBlocks, ListGrowsPastAShortEstimateAndPacksTextsByTheirBytes) {
  struct Case {
    const char* what;
    std::u16string root, download;
    std::string tracker;
    // The expected size is 96 plus each text with its terminator, rounded up to 8. The root "/abc"
    // takes 8 + 2 = 10, so 16; a tracker text has one byte per character, so 7 + 1 fits in 8 but 8
    // + 1 needs 16, and 359 + 1 = 360 is written as 8 + 352.
    uint32_t bytes;
  } cases[] = {
      {"10-character root", u"/g/0123456", u"", "", 136},
      {"root 4, download 1", u"/abc", u"d", "", 96 + 16 + 8 + 8},
      {"tracker text of 7 and 8 bytes", u"/abc", u"", "1234567", 96 + 16 + 8 + 8},
      {"tracker text of 8 bytes", u"/abc", u"", "12345678", 96 + 16 + 8 + 8 + 8},
      {"longest texts", swarmelsrv_test::longText(u'r', 1), swarmelsrv_test::longText(u'd', 1), std::string(359, 't'),
       96 + 520 + 520 + 8 + 352},
  };
  std::vector<FolderRecord> records(std::size(cases));
  // An estimate of 0 (a store that miscounts): the block still grows to hold every record.
  FolderListWriter writer(0);
  uint32_t total = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    FolderRecord& r = records[i];
    swarmelsrv_test::makeFolder(r, static_cast<uint32_t>(i));
    r.set_root(c.root);
    r.set_download_path(c.download);
    r.set_tracker_text(c.tracker);
    // The size comes from three places that must agree: computed from the stored record, reported
    // as the length of the info block, and derived again from the packed lengths as a client does
    // it.
    EXPECT_EQ(packedBytes(r), c.bytes);
    BstrPtr info(makeFolderInfo(r));
    EXPECT_EQ(platform::sysStringByteLen(info.get()), c.bytes);
    EXPECT_EQ(swarmelrpc::packedRecordBytes(recordOf(reinterpret_cast<const uint8_t*>(info.get()))), c.bytes);
    ASSERT_TRUE(writer.append(r));
    total += c.bytes;
  }
  EXPECT_GE(writer.allocated(), total);
  uint32_t count = 0;
  BstrPtr list(writer.take(&count));
  ASSERT_EQ(count, std::size(cases));
  EXPECT_EQ(platform::sysStringByteLen(list.get()), platform::sysAllocatedBytes(list.get()));
  const auto* p = reinterpret_cast<const uint8_t*>(list.get());
  uint32_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(rootOf(p + at), cases[i].root);
    at += swarmelrpc::packedRecordBytes(recordOf(p + at));
  }
  EXPECT_EQ(at, total);
  // The block is not zeroed when allocated or grown: what follows the last record must be.
  const uint32_t size = platform::sysStringByteLen(list.get());
  // A client could take leftover heap bytes for record data, and they would also leave the process
  // through the RPC.
  EXPECT_TRUE(std::all_of(p + total, p + size, [](uint8_t b) { return b == 0; }));
  // Even with a generous estimate, a writer without records hands out null and not an empty block;
  // count still holds 5 from before, so the 0 is really written.
  FolderListWriter none(1 << 20);
  EXPECT_EQ(none.take(&count), nullptr);
  EXPECT_EQ(count, 0u);
}

// The port-mapping test over a scripted connection library and vnet.ini fixtures.
class ScriptedLink final : public PortMapLink {
 public:
  // What ownAddress returns. The block is copied out either way, so code under test must go by the
  // return value and not by the block's contents.
  bool filled = false;
  swarmelconn::AddressBlock block;
  // Kept in call order, so a login before the logoff fails the comparison.
  std::vector<std::string> calls;
  bool ownAddress(swarmelconn::AddressBlock& out) override {
    out = block;
    return filled;
  }
  void logoff() override { calls.push_back("logoff"); }
  void login() override { calls.push_back("login"); }
};

// A usable own address settles the matter first: in the first row port 7000 differs from the
// supernode port, yet nothing is written. Without one, a port that is valid and differs from the
// supernode port is written and answered with 642, and -1 logs in again without touching the file.
// Port 70000 is out of range and is not written.
TEST(PortMapping, CodesTextsAndOnlyTwoKeysChange) {
  platform_test::TestDir dir;
  const std::string ini = dir.file("vnet.ini");
  const std::string fixture =
      "\xEF\xBB\xBF; written by the settings dialog\r\n[NET]\r\nLOCAL_PORT=9000\r\nSUPERNODE=9000\r\n"
      "udp_range=0/1\r\nPORT_MAPPING=1\r\n[other]\r\nkey=value\r\n";
  struct Case {
    const char* what;
    bool filled;
    uint32_t a1, a2;
    uint16_t word2;
    const char* file;  // nullptr: the fixture
    int32_t port;
    uint32_t want;
    const char* text;
    std::vector<std::string> calls;
    bool rewritten;
  } cases[] = {
      {"usable own address", true, 0x0100007F, 0x0100007F, 9000, nullptr, 7000, 0, "portmapping ok.", {}, false},
      {"address 1 differs", true, 0x0200007F, 0x0100007F, 9000, nullptr, 0, 1234, "portmapping not unreachable.", {}, false},
      {"word 2 is 0", true, 0x0100007F, 0x0100007F, 0, nullptr, 0, 1234, "portmapping not unreachable.", {}, false},
      {"port 0, supernode set", false, 0, 0, 0, nullptr, 0, 1234, "portmapping not unreachable.", {}, false},
      {"port 0xFFFF", false, 0, 0, 0, nullptr, 0xFFFF, 1234, "portmapping not unreachable.", {}, false},
      {"port -1 logs in again", false, 0, 0, 0, nullptr, -1, 1234, "portmapping not unreachable.", {"logoff", "login"}, false},
      {"port 0, no supernode", false, 0, 0, 0, "[NET]\r\nLOCAL_PORT=9000\r\n", 0, 642, "portmapping not set.", {}, false},
      {"port 70000, supernode 65535", false, 0, 0, 0, "[NET]\nsupernode=65535\n", 70000, 642, "portmapping not set.", {}, false},
      {"the supernode port", false, 0, 0, 0, nullptr, 9000, 1234, "portmapping not unreachable.", {}, false},
      {"another port is written", false, 0, 0, 0, nullptr, 7000, 642, "portmapping not set.", {"logoff", "login"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = c.file ? c.file : fixture;
    platform_test::writeFile(ini, before);
    ScriptedLink link;
    link.filled = c.filled;
    link.block.address1 = c.a1;
    link.block.address2 = c.a2;
    link.block.word2 = c.word2;
    // The caller provides the buffer. The text is written into it and its length shortened, while
    // the allocation keeps its full size, as the allocated-bytes check below shows.
    BstrPtr message(platform::sysAllocStringLen(nullptr, kPortMappingTextChars));
    EXPECT_EQ(runPortMappingTest(link, ini, c.port, message.get()), c.want);
    EXPECT_EQ(platform::utf16ToUtf8({message.get(), platform::sysStringLen(message.get())}), c.text);
    EXPECT_EQ(platform::sysAllocatedBytes(message.get()), 2 * kPortMappingTextChars);
    EXPECT_EQ(link.calls, c.calls);
    const std::string after = platform_test::readFile(ini);
    // Compared byte for byte, so even a rewrite with the same values but other line ends or
    // spacing fails.
    if (!c.rewritten) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Only the two port values differ: the byte order mark, the comment, the CRLF line ends, the
    // order of keys and the other section must come through unchanged.
    EXPECT_EQ(after,
              "\xEF\xBB\xBF; written by the settings dialog\r\n[NET]\r\nLOCAL_PORT=7000\r\nSUPERNODE=7000\r\n"
              "udp_range=0/1\r\nPORT_MAPPING=1\r\n[other]\r\nkey=value\r\n");
  }
}

TEST_F(FolderManagerTest, PortMappingThroughTheEnginesConnectionLibrary) {
  start();
  // A key the mapping test knows nothing about; it has to survive the rewrite of the file below.
  platform::writeProfileString("NET", "comment_key", "kept", conf("vnet.ini"));
  Bstr message = nullptr;
  // No own address yet: the repaired vnet.ini names 9927 as the supernode.
  ASSERT_EQ(fm->TestPortMapping(9927, &message, nullptr), 1234);
  // Each call returns a new string through the same pointer, so each one gets its own owner before
  // the next call overwrites message.
  BstrPtr m1(message);
  EXPECT_EQ(platform::sysStringLen(message), 28u);
  // 9930 differs from the supernode port 9927, so both keys are rewritten and the library logs in
  // again; the answer is still 642, as no own address is known yet.
  ASSERT_EQ(fm->TestPortMapping(9930, &message, nullptr), 642);
  BstrPtr m2(message);
  EXPECT_EQ(platform::getProfileInt("NET", "LOCAL_PORT", 0, conf("vnet.ini")), 9930u);
  EXPECT_EQ(platform::getProfileInt("NET", "SUPERNODE", 0, conf("vnet.ini")), 9930u);
  EXPECT_EQ(platform::getProfileString("NET", "comment_key", "", conf("vnet.ini")), "kept");
  EXPECT_EQ(vnet_state(), 2u);  // logged in again

  // Once the server gave the node its address, the mapping is fine.
  vnet_setserver(htonl(0x7F000002), htonl(INADDR_LOOPBACK), 0, 0);
  // The port now equals the stored supernode port, which without an own address would give 1234;
  // the 0 shows that the address is looked at first.
  ASSERT_EQ(fm->TestPortMapping(9930, &message, nullptr), 0);
  BstrPtr m3(message);
  EXPECT_EQ(platform::utf16ToUtf8({message, platform::sysStringLen(message)}), "portmapping ok.");
}

}  // namespace
