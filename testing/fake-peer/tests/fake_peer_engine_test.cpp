// fake-peer against an engine (started in this process, inside the test's private network)
// seeding a folder made by fstool create, and the same requests against fake-peer serve on that
// folder: both must answer alike.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enginecommon/crc32c.h"
#include "platform/process.h"
#include "platform/tests/test_dir.h"
#include "platform/text.h"
#include "swarmelsrv/engine/transfer_engine.h"
#include "swarmelsrv/store/folder_record.h"
#include "testing/filestore/fstool_run.h"
#include "testing/netns/private_network.h"

namespace {

using platform_test::readFile;

// Names both the metadata folder inside a root and the stem of the files in it, so the container
// is at root/kTag/kTag.tor and the checksum list beside it ends in .crc.
const std::string kTag = "a17e3c95d20b4f68e91c7d04b6a25f3e";
const std::string kBin = KX_BIN_DIR;

// The code stays -1 when the spawn or the wait fails and is also -1 when a signal ended the
// process, so a check for 0 fails in each of these cases.
struct PeerRun {
  int code = -1;
  std::string out;
};

class FakePeerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inPrivateNetwork()) GTEST_SKIP() << "needs a private network for the engine's fixed port";
    root_ = dir_.path() + "/game";
    mkdir(root_.c_str(), 0755);
    // The fixed seed gives the same bytes on every run. 300000 bytes make nine full sectors of
    // 32768 (294912 bytes) and a tenth of 5088, so the short last sector is covered too.
    std::mt19937 random(11);
    file_.resize(300000);
    for (auto& b : file_) b = static_cast<char>(random());
    std::ofstream(root_ + "/a.bin", std::ios::binary) << file_;
    const testimg::ToolRun created = testimg::run_fstool({"create", root_}, dir_.path());
    ASSERT_EQ(created.code, 0) << created.out;
    // The tool's output begins with the id as 32 hex digits. This text form goes to fake-peer as
    // --id, and the 16 bytes decoded from it below go to the engine's store.
    id_ = created.out.substr(0, 32);
    tor_ = readFile(root_ + "/" + kTag + "/" + kTag + ".tor");
    ASSERT_FALSE(tor_.empty());

    const std::string home = dir_.path() + "/home";
    mkdir(home.c_str(), 0755);
    mkdir((home + "/appdata").c_str(), 0755);
    mkdir((home + "/appdata/conf").c_str(), 0755);
    std::ofstream(home + "/appdata/conf/vnet.ini") << "[NET]\nLOCAL_PORT=19961\nSUPERNODE=19961\nBIND_ADDR=127.0.0.1\n";
    swarmelsrv::EngineOptions options;
    options.home = home;
    options.timing.liveLogGate = "kx-fake-peer-test-no-viewer";
    options.timing.liveLogPort = 9;
    engine_ = std::make_unique<swarmelsrv::TransferEngine>(options);
    ASSERT_EQ(engine_->start(), 0u);
    uint8_t id[16];
    for (int i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(std::stoul(id_.substr(2 * i, 2), nullptr, 16));
    const std::u16string root = platform::utf8ToUtf16(root_);
    swarmelsrv::FolderStore::NewFolder folder;
    folder.owner_id = swarmelsrv::FolderRecord::kMinOwner;
    folder.folder_id = id;
    folder.content_id = id;
    folder.total_bytes = file_.size();
    folder.root = root;
    ASSERT_EQ(engine_->store().add_folder(folder), 0u);
  }

  // Runs after a skipped or failed SetUp too, hence the guards: serve_pid_ is still -1 if no
  // server was spawned, and engine_ is null if the set-up ended before making it.
  void TearDown() override {
    if (serve_pid_ > 0) {
      platform::terminateProcess(serve_pid_, SIGTERM);
      platform::ProcessExit exit;
      platform::waitProcess(serve_pid_, 10000, exit);
    }
    if (engine_) engine_->stop();
  }

  // Runs the tool to its end, waiting at most 60 s. Each run gets its own numbered output file, so
  // a later run does not overwrite what an earlier one printed.
  PeerRun fakePeer(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/fake-peer");
    platform::SpawnOptions options;
    options.outputFile = dir_.path() + "/fake-peer.out." + std::to_string(runs_++);
    pid_t pid = 0;
    PeerRun run;
    if (platform::spawnProcess(args, options, pid) != 0) return run;
    platform::ProcessExit exit;
    if (platform::waitProcess(pid, 60000, exit) != 0) return run;
    run.code = exit.signalled ? -1 : exit.code;
    run.out = readFile(options.outputFile);
    return run;
  }

  // The replies of one peer, each request's output and payload file in `out`.
  void askAll(const std::string& to, const std::string& out) {
    mkdir(out.c_str(), 0755);
    const std::string size = std::to_string(tor_.size());
    // The name becomes the stem of the .txt and .bin files that the test reads back. Two cases
    // probe the range check: t1far ends 4660 bytes past the container, and t1wrap has 0x1000 +
    // 0xFFFFF000 = 2^32, which is 0 in 32 bits and would pass a check on a wrapped sum.
    struct Ask {
      const char* name;
      std::vector<std::string> args;
    } asks[] = {
        {"t0", {"--type", "0"}},
        {"t123", {"--type", "123"}},
        {"t2", {"--type", "2"}},
        {"t3", {"--type", "3", "--first", "1", "--last", "3"}},
        {"t3x", {"--type", "3", "--first", "0", "--last", "9", "--flags", "0x0101", "--decode"}},
        {"t1end", {"--type", "1", "--offset", size, "--length", "16"}},
        {"t1far", {"--type", "1", "--offset", "10", "--length", std::to_string(tor_.size() + 4660 - 10)}},
        {"t1wrap", {"--type", "1", "--offset", "0x1000", "--length", "0xFFFFF000"}},
        {"bad20", {"--type", "0", "--send-bytes", "20"}},
        {"badlen", {"--type", "0", "--length-field", "1"}},
        {"badtype", {"--type", "7"}},
    };
    for (const auto& a : asks) {
      std::vector<std::string> args{"ask", "--to", to, "--id", id_, "--out", out + "/" + a.name + ".bin"};
      args.insert(args.end(), a.args.begin(), a.args.end());
      const PeerRun r = fakePeer(args);
      // Exit code 0 is expected for the malformed requests as well: a connection closed by the
      // peer is a result the tool prints, not a failure of the tool. EXPECT lets the remaining
      // requests run after a mismatch.
      EXPECT_EQ(r.code, 0) << a.name << ": " << r.out;
      std::ofstream(out + "/" + a.name + ".txt") << r.out;
    }
    const PeerRun t = fakePeer({"torrent", "--to", to, "--id", id_, "--out", out + "/tor.bin"});
    EXPECT_EQ(t.code, 0) << t.out;
  }

  platform_test::TestDir dir_;
  std::string root_, id_, file_, tor_;
  std::unique_ptr<swarmelsrv::TransferEngine> engine_;
  pid_t serve_pid_ = -1;
  int runs_ = 0;
};

// The engine's answers are first checked against values worked out here, then serve's answers
// against the engine's, so two peers that are wrong in the same way do not pass.
TEST_F(FakePeerEngine, EngineAnswersEveryTypeAndFakeServeAnswersAlike) {
  const std::string engineOut = dir_.path() + "/engine";
  askAll("127.0.0.1:19961", engineOut);
  auto text = [&](const std::string& dir, const char* name) { return readFile(dir + "/" + name + ".txt"); };
  auto bytes = [&](const std::string& dir, const char* name) { return readFile(dir + "/" + name + ".bin"); };

  EXPECT_NE(text(engineOut, "t0").find("argument=" + std::to_string(tor_.size())), std::string::npos);
  // The checksum list, computed here: {size, C, CRC of each chunk}; written to the .crc too.
  const std::string list = bytes(engineOut, "t123");
  ASSERT_EQ(list.size(), 12u);  // one chunk: C = the whole container
  uint32_t words[3];
  // Copies the three 32-bit words in host order, which matches the list on a little-endian
  // machine.
  std::memcpy(words, list.data(), 12);
  EXPECT_EQ(words[0], tor_.size());
  EXPECT_EQ(words[1], tor_.size());
  EXPECT_EQ(words[2], crc32c(0xFFFFFFFFu, tor_.data(), tor_.size()));
  EXPECT_EQ(readFile(root_ + "/" + kTag + "/" + kTag + ".crc"), list);
  EXPECT_EQ(bytes(engineOut, "tor"), tor_);  // the chunks rebuild the container
  // Bit i stands for sector i: ten sectors set bits 0 to 9, giving the bytes FF 03 and six zeros.
  // The explicit length of 8 is needed because the literal contains zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(bytes(engineOut, "t2"), std::string("\xFF\x03\0\0\0\0\0\0", 8));  // every one of 10 sectors
  // The last sector is inclusive: first 1 and last 3 give three sectors, starting at byte 32768.
  EXPECT_EQ(bytes(engineOut, "t3"), file_.substr(32768, 3 * 32768));
  EXPECT_EQ(bytes(engineOut, "t3x"), file_);  // deciphered and inflated
  // A range that starts at the end, runs past it or wraps gets a reply with length 0, not a closed
  // connection and not a shortened range.
  for (const char* empty : {"t1end", "t1far", "t1wrap"}) {
    EXPECT_NE(text(engineOut, empty).find("length=0"), std::string::npos) << empty;
    EXPECT_TRUE(bytes(engineOut, empty).empty()) << empty;
  }
  for (const char* bad : {"bad20", "badlen", "badtype"}) EXPECT_EQ(text(engineOut, bad), "closed\n") << bad;

  // The scripted seeder on the same folder.
  platform::SpawnOptions options;
  options.outputFile = dir_.path() + "/serve.out";
  const std::string portFile = dir_.path() + "/serve.port";
  // The pid is stored in the fixture's member, so TearDown ends the server even when a later
  // assertion leaves the test early.
  ASSERT_EQ(platform::spawnProcess({kBin + "/fake-peer", "serve", root_, "--id", id_, "--port", "19962", "--port-file",
                                    portFile, "--quiet"},
                                   options, serve_pid_),
            0u);
  // Waits up to 4 s for the port file, since a request sent before the server listens would be
  // refused.
  for (int i = 0; i < 400 && readFile(portFile).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(readFile(portFile), "19962\n");
  const std::string serveOut = dir_.path() + "/serve";
  askAll("127.0.0.1:19962", serveOut);
  // The printed text is compared as well as the payload, which covers the printed reply fields
  // and, for the three bad requests, the closed connection.
  for (const char* name : {"t0", "t123", "t2", "t3", "t3x", "t1end", "t1far", "t1wrap", "bad20", "badlen", "badtype"}) {
    EXPECT_EQ(text(serveOut, name), text(engineOut, name)) << name;
    EXPECT_EQ(bytes(serveOut, name), bytes(engineOut, name)) << name;
  }
  EXPECT_EQ(bytes(serveOut, "tor"), tor_);
}

}  // namespace
