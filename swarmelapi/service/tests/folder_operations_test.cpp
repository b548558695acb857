// The folder operations of the interface object against the fake folder manager served in this
// process (real RPC, the fake's call log), and a service whose records do not fit their blocks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/little_endian.h"
#include "platform/text.h"
#include "swarmelapi/config/library_state.h"
#include "swarmelapi/config/p2p_config.h"
#include "swarmelapi/service/corvane_class.h"
#include "swarmelapi/service/interface_objects.h"
#include "swarmelapi/service/tests/in_process_service.h"

namespace swarmelapi_test {
namespace {

namespace fs = std::filesystem;
using namespace swarmelapi;

// Folder "8006" (priority 3, completed), "8007" (completed and suspended), "8008" (ready).
constexpr const char* kThreeFolders =
    "folder 8006 000102030405060708090a0b0c0d0e0f 4 3 1000 /games/8006/\n"
    "folder 8007 100102030405060708090a0b0c0d0e0f 12 0 2000 /games/8007/\n"
    "folder 8008 200102030405060708090a0b0c0d0e0f 1 0 3000 /games/8008/\n";

// Calls the folder methods of the interface object and compares return codes, output values and
// the lines the fake logged. Interface bundles an in-process service, a context and one created
// object for the tests that talk over RPC. ShortRecords stands in for the service without a
// socket, to answer with records the scripted fake does not give, and the last test uses a bare
// corvane_class on a settings file. The blocks of the first test share one service and run in
// order: the folder listed and refreshed early on is removed later.
corvane_id id(const char* text) {
  corvane_id out{};
  // The text goes in without its terminator and the rest stays zero: "8006" becomes 38 30 30 36
  // and twelve zero bytes. The text may be at most 16 characters long.
  std::memcpy(out.bytes, text, std::strlen(text));
  return out;
}

// service is declared before ctx and so is destroyed after it, because the activator stored in ctx
// points back at the service.
struct Interface {
  explicit Interface(const char* script) : service(script) {
    shortTiming(ctx);
    ctx.activator = service.activator();
    // An ASSERT cannot stand in a constructor, so a failed create is just recorded and object
    // stays null.
    EXPECT_EQ(create_interface(ctx, &object), 0);
  }
  // This body runs before the members are destroyed, so the object is released while the server is
  // still there.
  ~Interface() {
    if (object) release_interface(ctx, object);
  }
  InProcessService service;
  ServiceContext ctx;
  corvane_interface* object = nullptr;
};

struct Listed {
  std::vector<std::string> ids;
  std::vector<uint32_t> statuses;
};
// user is the address of a Listed, passed through the callback's 64-bit argument. The id bytes are
// read as a C string, which works because the four-character ids are followed by zeros.
void collect(CFolderInfo* folder, uint64_t user) {
  auto* out = reinterpret_cast<Listed*>(user);
  out->ids.emplace_back(reinterpret_cast<const char*>(folder->GetFolderId()->bytes));
  out->statuses.push_back(folder->GetStatus());
  folder->Release();  // does nothing for a list's view
}

TEST(FolderOperations, AgainstTheFake) {
  Interface api(kThreeFolders);
  corvane_interface* o = api.object;

  {
    SCOPED_TRACE("status word: priority 3, status 4");
    const corvane_id folder = id("8006");
    uint32_t status = 0;
    EXPECT_EQ(o->GetFolderStatus(&folder, &status), 0);
    // The priority is in the upper 16 bits and the status in the lower: 3 << 16 | 4.
    EXPECT_EQ(status, 0x00030004u);
    const corvane_id unknown = id("9999");
    // An id the service does not know gives 2, a null pointer 87.
    EXPECT_EQ(o->GetFolderStatus(&unknown, &status), 2);
    EXPECT_EQ(o->GetFolderStatus(nullptr, &status), 87);
  }
  {
    SCOPED_TRACE("list: a completed folder only with get-all, a suspended completed one always");
    for (uint32_t all : {0u, 1u}) {
      Listed seen;
      corvane_bstr list = nullptr;
      EXPECT_EQ(o->EnumFolders(all, &list, collect, reinterpret_cast<uint64_t>(&seen)), 0);
      // 8006 has status 4, completed, and is left out of the short list. 8007 has 12, which is 4
      // plus 8 for suspended, and stays in both.
      const std::vector<std::string> want =
          all ? std::vector<std::string>{"8006", "8007", "8008"} : std::vector<std::string>{"8007", "8008"};
      EXPECT_EQ(seen.ids, want);
      // The last entry is 8008 in both rounds, with status 1.
      EXPECT_EQ(seen.statuses.back(), 1u);
      // The list belongs to the caller and goes back through FreeFolderList, after the callbacks
      // are done with the views into it.
      EXPECT_EQ(o->FreeFolderList(list), 0);
    }
    // Two list calls were made, but this text includes the get-all flag 0 and so matches the first
    // round alone.
    EXPECT_EQ(api.service.calls("GetFolderList 21745395097881668 0 -> 0").size(), 1u) << "the owner tag";
  }
  {
    SCOPED_TRACE("one folder's view, the caller's to release");
    const corvane_id folder = id("8008");
    CFolderInfo* view = nullptr;
    ASSERT_EQ(o->GetFolderInfo(&folder, &view), 0);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::u16string(view->GetFolderRoot(), view->GetFolderRootLength()), u"/games/8008/");
    EXPECT_EQ(view->GetTotalBytes(), 3000u);

    SCOPED_TRACE("refresh: twice within 1,233 is one service call, and so is the pair after");
    // GetFolderInfo above has already logged a call of this name, so the count is taken as a
    // difference.
    const size_t before = api.service.calls("GetFolderInfoByFolderId").size();
    // The time is an argument, so no sleep is needed. 5000 asks the service; 6233 is 1233 later
    // and does not; 6234 is 1234 later and does; 7234 is 1000 after that and does not. The skipped
    // refresh at 6233 did not move the start of the interval, or 6234 would have been skipped too.
    const uint32_t now = 5000;
    EXPECT_EQ(o->RefreshFolderInfo(view, now), 0);
    EXPECT_EQ(o->RefreshFolderInfo(view, now + 1233), 0);
    EXPECT_EQ(api.service.calls("GetFolderInfoByFolderId").size(), before + 1);
    EXPECT_EQ(o->RefreshFolderInfo(view, now + 1234), 0);
    EXPECT_EQ(o->RefreshFolderInfo(view, now + 1234 + 1000), 0);
    EXPECT_EQ(api.service.calls("GetFolderInfoByFolderId").size(), before + 2);
    view->Release();

    const corvane_id unknown = id("9999");
    // A junk address, so that the null found below must have been written by the failing call.
    view = reinterpret_cast<CFolderInfo*>(&view);
    EXPECT_EQ(o->GetFolderInfo(&unknown, &view), 2);
    EXPECT_EQ(view, nullptr);
  }
  {
    SCOPED_TRACE("stop, restart and remove; an unknown id is the service's 0");
    const corvane_id folder = id("8008");
    uint32_t status = 0;
    EXPECT_EQ(o->StopFolder(&folder), 0);
    EXPECT_EQ(o->GetFolderStatus(&folder, &status), 0);
    // The low four bits hold the state: stopping adds 8 to ready's 1, and the restart takes it off
    // again.
    EXPECT_EQ(status & 0xF, 9u);
    EXPECT_EQ(o->RestartFolder(&folder), 0);
    EXPECT_EQ(o->GetFolderStatus(&folder, &status), 0);
    EXPECT_EQ(status & 0xF, 1u);
    const corvane_id unknown = id("9999");
    EXPECT_EQ(o->RemoveFolder(&unknown), 0);
    // 39 is the character 9, so the first argument is "9999" filled up with zeros to 16 bytes.
    EXPECT_EQ(api.service.calls("RemoveFolder 39393939000000000000000000000000 null "
                                "00000000000000000000000000000000 -> 0").size(), 1u);
    EXPECT_EQ(o->RemoveFolder(&folder), 0);
    EXPECT_EQ(o->GetFolderStatus(&folder, &status), 2);
  }
  {
    SCOPED_TRACE("limits, statistics, progress, change counter");
    EXPECT_EQ(o->SetConnectionLimit(1, 2, 3000, 4000), 0);
    corvane_transfer_statistics stats{};
    EXPECT_EQ(o->GetTransferStatistics(&stats), 0);
    // The third and fourth arguments of SetConnectionLimit come back as the receive and send
    // limits.
    EXPECT_EQ(stats.max_receive_rate_limit, 3000u);
    EXPECT_EQ(stats.max_send_rate_limit, 4000u);
    corvane_download_progress progress{};
    // The record is input and output in one: the content id set here, 10 01 02 to 0f, is that of
    // 8007, whose 2000 bytes and status 12 come back.
    progress.content_id.bytes[0] = 0x10;
    for (int i = 1; i < 16; ++i) progress.content_id.bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(o->GetDownloadProgress(&progress), 0);
    EXPECT_EQ(progress.total_bytes, 2000u);
    EXPECT_EQ(progress.status, 12u);
    uint32_t change = 0;
    EXPECT_EQ(o->GetLastChange(&change), 0);
    EXPECT_GT(change, 0u) << "stop, restart and remove raised it";
    EXPECT_EQ(o->BeginFolderDownload(nullptr, 0, 0, 0), 87);
  }
}

TEST(FolderOperations, EnumWithoutFolders) {
  Interface api("");
  int calls = 0;
  // Starts as a junk address; had EnumFolders left it alone, FreeFolderList below would be handed
  // it.
  corvane_bstr list = reinterpret_cast<corvane_bstr>(&calls);
  EXPECT_EQ(api.object->EnumFolders(1, &list, [](CFolderInfo*, uint64_t user) { ++*reinterpret_cast<int*>(user); },
                                    reinterpret_cast<uint64_t>(&calls)),
            0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(api.object->FreeFolderList(list), 0);
}

TEST(FolderOperations, PortMappingRecordByteByByte) {
  Interface api("");
  // The fill value makes it visible which bytes the call leaves alone.
  std::vector<uint8_t> record(kCorvanePortMessageBytes, 0xAA);
  ASSERT_EQ(api.object->TestPortMapping(6881, record.data(), u"tracker.example:80"), 0);
  EXPECT_EQ(api.service.calls("TestPortMapping 6881 \"tracker.example:80\" -> 0").size(), 1u);
  // The message over the record from byte 0 with its zero character; behind it what the call
  // left: the rest of the in-place server text, then the caller's bytes.
  const std::u16string message = u"portmapping ok.";
  std::vector<uint8_t> want(kCorvanePortMessageBytes, 0xAA);
  const std::u16string server = u"tracker.example:80";
  // First the record as it is sent: the text length at byte 4, here 18 * 2 = 36, the text from
  // byte 8 to 43 and its zero character at 44.
  std::memset(want.data(), 0, 16);
  platform::storeU32(want.data() + 4, static_cast<uint32_t>(server.size() * 2));
  std::memcpy(want.data() + 8, server.data(), server.size() * 2);
  platform::storeU16(want.data() + 8 + server.size() * 2, 0);
  // Then the answer on top: 15 characters take bytes 0 to 29 and their zero 30 and 31, covering
  // the header. From 32 on "ple:80" and its zero remain of the server text, and from 46 on the
  // 0xAA fill.
  std::memcpy(want.data(), message.data(), message.size() * 2);
  platform::storeU16(want.data() + message.size() * 2, 0);
  EXPECT_EQ(record, want);

  // A server text longer than 259 characters goes as its first 259.
  const std::u16string longServer(300, u'x');
  ASSERT_EQ(api.object->TestPortMapping(1, record.data(), longServer.c_str()), 0);
  EXPECT_EQ(api.service.calls("TestPortMapping 1 \"" + std::string(259, 'x') + "\" -> 0").size(), 1u);
  // A null record is refused, while a null server text, used in the next test, is accepted.
  EXPECT_EQ(api.object->TestPortMapping(1, nullptr, u"x"), 87);
}

TEST(FolderOperations, ScriptedResultsPassThrough) {
  Interface api("result TestPortMapping 642\nresult GetFolderList 21\nresult GetFolderInfoByFolderId 21\n");
  std::vector<uint8_t> record(kCorvanePortMessageBytes, 0);
  EXPECT_EQ(api.object->TestPortMapping(1, record.data(), nullptr), 642);
  EXPECT_EQ(platform::loadU32(record.data() + 4), 0u) << "an empty server text";
  corvane_bstr list = nullptr;
  // The code that makes the readiness poll repeat is an ordinary result here and reaches the
  // caller; the output pointers stay null.
  EXPECT_EQ(api.object->EnumFolders(0, &list, nullptr, 0), 21);
  EXPECT_EQ(list, nullptr);
  const corvane_id folder = id("8006");
  CFolderInfo* view = nullptr;
  EXPECT_EQ(api.object->GetFolderInfo(&folder, &view), 21);
  EXPECT_EQ(view, nullptr);
}

// A service that answers with records longer than the blocks they came in.
class ShortRecords final : public swarmelrpc::IFolderManager {
 public:
  using HRESULT = swarmelrpc::HRESULT;
  using Bstr = swarmelrpc::Bstr;
  // Sets the root length at byte 86 independently of the block's real size, so the two can
  // contradict each other.
  static Bstr block(uint16_t rootBytes, uint32_t blockBytes) {
    Bstr b = platform::sysAllocStringByteLen(nullptr, blockBytes);
    platform::storeU16(reinterpret_cast<uint8_t*>(b) + 86, rootBytes);
    return b;
  }
  // Success here lets the readiness poll pass, so that create_interface returns 0 and the test
  // gets as far as the records.
  HRESULT GetLastChange(uint32_t* change) override { return *change = 1, 0; }
  HRESULT GetFolderList(uint64_t, uint32_t, Bstr* list, uint32_t* count) override {
    *list = block(0, 2048);
    *count = 20;  // 20 records of 112 bytes would need 2240
    // The service reports success, so the 13 the test expects has to come from the library's own
    // size check.
    return 0;
  }
  HRESULT GetFolderInfoByFolderId(const swarmelrpc::Guid*, Bstr* info) override {
    *info = block(64, 136);  // the root's 72 bytes end past the block
    return 0;
  }
  // The overrides from here on answer 50, so a call that ended up in one of them could not pass
  // for the expected 0 or 13.
  HRESULT SetConnectionLimit(uint32_t, uint32_t, uint32_t, uint32_t) override { return 50; }
  HRESULT GetConnectionInformation(swarmelrpc::ConnectionInformation*) override { return 50; }
  HRESULT GetFolderInfoByPath(Bstr, Bstr*) override { return 50; }
  HRESULT GetFolderInfoByContentId(const swarmelrpc::Guid*, Bstr*) override { return 50; }
  HRESULT GetDownloadProgressByContentId(swarmelrpc::DownloadProgress*) override { return 50; }
  HRESULT GetFolderStatusByFolderId(const swarmelrpc::Guid*, uint32_t*) override { return 50; }
  HRESULT AddFolder(uint64_t, const swarmelrpc::Guid*, const swarmelrpc::Guid*, uint64_t, uint32_t, Bstr, Bstr, Bstr,
                    uint32_t) override {
    return 50;
  }
  HRESULT BeginFolderDownload(const swarmelrpc::Guid*, uint64_t, uint64_t, uint32_t) override { return 50; }
  HRESULT EndFolderDownload(const swarmelrpc::Guid*) override { return 50; }
  HRESULT StopFolder(const swarmelrpc::Guid*) override { return 50; }
  HRESULT RestartFolder(const swarmelrpc::Guid*) override { return 50; }
  HRESULT RemoveFolder(const swarmelrpc::Guid*, Bstr, const swarmelrpc::Guid*) override { return 50; }
  HRESULT TestPortMapping(int32_t, Bstr*, Bstr) override { return 50; }
  HRESULT corvane_datatypes(swarmelrpc::FolderStatus**, swarmelrpc::FolderInformation**) override { return 50; }
};

TEST(FolderOperations, RecordsPastTheirBlockGive13AndNoView) {
  ServiceContext ctx;
  shortTiming(ctx);
  // Hands over the object directly, with no socket or server in between, and a new one at each
  // activation.
  ctx.activator = [](std::unique_ptr<swarmelrpc::IFolderManager>& out) {
    out = std::make_unique<ShortRecords>();
    return swarmelrpc::HRESULT{0};
  };
  corvane_interface* o = nullptr;
  ASSERT_EQ(create_interface(ctx, &o), 0);
  int calls = 0;
  corvane_bstr list = nullptr;
  EXPECT_EQ(o->EnumFolders(1, &list, [](CFolderInfo*, uint64_t user) { ++*reinterpret_cast<int*>(user); },
                           reinterpret_cast<uint64_t>(&calls)),
            13);
  EXPECT_EQ(calls, 0) << "the list is checked whole before the first callback";
  EXPECT_EQ(list, nullptr) << "and freed by the library";
  const corvane_id folder = id("8006");
  CFolderInfo* view = nullptr;
  EXPECT_EQ(o->GetFolderInfo(&folder, &view), 13);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(release_interface(ctx, o), 0);
}

// SetTempDirectory needs no service: it works on the library's settings and p2pconfig.xml.
TEST(FolderOperations, SetTempDirectory) {
  char dir[] = "/tmp/kxtmpdir-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir;
  ServiceContext ctx;
  ctx.p2p_config_path = root + "/p2pconfig.xml";
  // Built directly and not registered. The guarded calls would refuse such an object with 1307,
  // but SetTempDirectory does not go through the guard.
  corvane_class object(ctx, current_thread_id());
  // Reads the file anew at each use and in binary, so the comparisons below are byte for byte.
  auto conf = [&] {
    std::ifstream in(ctx.p2p_config_path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string prolog(kP2pConfigProlog);
  std::ofstream(ctx.p2p_config_path) << prolog << R"(<config><options find="7" tmpdir="/old/dir"/></config>)";

  // Must come before set_api_settings below. That function takes no context: the settings belong
  // to the library, so a test that set them earlier in this process would change this result.
  EXPECT_EQ(object.SetTempDirectory(u"/tmp"), 1805) << "before the library's start";
  EXPECT_NE(conf().find("/old/dir"), std::string::npos);

  ApiSettings settings;
  settings.temp_directory = u"/old/dir";
  set_api_settings(settings);

  // A file: 267, the setting cleared, the file as it was.
  std::ofstream(root + "/a-file") << "x";
  // A missing path and a path that is no folder give the same 267.
  EXPECT_EQ(object.SetTempDirectory(u"/tmp/does-not-exist-kx"), 267);
  const std::u16string file = platform::utf8ToUtf16(root + "/a-file");
  EXPECT_EQ(object.SetTempDirectory(file.c_str()), 267);
  // After a refused path the two places differ: the setting in memory is empty, the file still
  // names the old folder.
  EXPECT_EQ(temp_directory(), std::u16string());
  EXPECT_NE(conf().find("/old/dir"), std::string::npos);

  // A folder (with a character outside the BMP: one 4-byte UTF-8 character) is written and read
  // back as the library's start reads it.
  const std::string folderUtf8 = root + "/w\xF0\x9F\x98\x80rk";
  ASSERT_EQ(::mkdir(folderUtf8.c_str(), 0755), 0);
  const std::u16string folder = platform::utf8ToUtf16(folderUtf8);
  EXPECT_EQ(object.SetTempDirectory(folder.c_str()), 0);
  EXPECT_EQ(temp_directory(), folder);
  // The new tmpdir comes first in the element and the empty element gets a closing tag; prolog and
  // find are kept.
  EXPECT_EQ(conf(), prolog + R"(<config><options tmpdir=")" + folderUtf8 + R"(" find="7"></options></config>)");
  std::vector<std::string> notes;
  EXPECT_EQ(read_start_settings(ctx.p2p_config_path, 0, notes).temp_directory, folder);
  EXPECT_TRUE(fs::exists(ctx.p2p_config_path + ".lock")) << "rewritten under the shared lock";

  // "" and null remove tmpdir.
  EXPECT_EQ(object.SetTempDirectory(u""), 0);
  EXPECT_EQ(conf(), prolog + R"(<config><options find="7"></options></config>)");
  // A second removal, with the attribute already gone, succeeds as well.
  EXPECT_EQ(object.SetTempDirectory(nullptr), 0);
  EXPECT_EQ(temp_directory(), std::u16string());

  // Without an options element nothing is written.
  std::ofstream(ctx.p2p_config_path) << prolog << "<config><upload/></config>";
  // The missing element is no error: the call returns 0 and the setting in memory is taken over,
  // as checked below.
  EXPECT_EQ(object.SetTempDirectory(u"/tmp"), 0);
  EXPECT_EQ(conf(), prolog + "<config><upload/></config>");
  EXPECT_EQ(temp_directory(), u"/tmp");
  fs::remove_all(root);
}

}  // namespace
}  // namespace swarmelapi_test
