#include "swarmelsrv/engine/p2p_config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/tests/test_dir.h"
#include "platform/whole_file.h"
#include "swarmelsrv/engine/settings_rules.h"

namespace swarmelsrv {
namespace {

constexpr uint64_t kFiletime = 134116128000000000ull;  // 2026-01-01
constexpr uint32_t kMachine = 0x12345678;

class P2pConfigTest : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path() + "/p2pconfig.xml"; }
  P2pConfigResult load(uint32_t machine = kMachine, uint64_t ft = kFiletime) {
    doc_.clear();
    return load_p2p_config(doc_, path(), machine, ft);
  }
  std::string file() const { return platform_test::readFile(path()); }
  bool exists(const std::string& p) const {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  }

  platform_test::TestDir dir_;
  ConfigXml doc_;
};

// No file: the root and the four elements are made, a node id from the time is written with
// the machine id; the written file is the 41-byte head and one line, children and attributes in
// the reverse of the order they were made in.
TEST_F(P2pConfigTest, NewFileGetsPidAndMidAndIsWrittenInTheServiceForm) {
  const P2pConfigResult r = load();
  EXPECT_TRUE(r.rewritten);
  EXPECT_EQ(r.write_result, 0u);
  EXPECT_FALSE(r.kept_bad);
  EXPECT_EQ(r.node_id, node_id_from_filetime(kFiletime, false));
  const std::string text = file();
  ASSERT_EQ(text.substr(0, 41), "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(41), "<corvane pid=\"" + std::to_string(r.node_id) + "\" mid=\"" + std::to_string(kMachine) +
                                 "\"><options></options><tracker default_udp_port=\"28789\" "
                                 "default_tcp_port=\"28788\"></tracker><upload connections=\"200\"></upload>"
                                 "<download connections_per_node=\"1\" connections=\"200\"></download></corvane>");
  // The next start keeps it; another machine id renews it.
  EXPECT_FALSE(load(kMachine, kFiletime + (1ull << 40)).rewritten);
  EXPECT_EQ(file(), text);
  const P2pConfigResult moved = load(kMachine + 1, kFiletime + (1ull << 40));
  EXPECT_TRUE(moved.rewritten);
  EXPECT_NE(moved.node_id, r.node_id);
  EXPECT_NE(file().find("mid=\"" + std::to_string(kMachine + 1) + "\""), std::string::npos);
}

TEST_F(P2pConfigTest, RootNameIgnoresCaseAndAnotherRootIsReplacedButKept) {
  platform_test::writeFile(path(), "<CORVANE pid=\"77309411329\" mid=\"305419896\"><tracker><t settings=\"x\"/></tracker>"
                                   "</CORVANE>");
  const std::string before = file();
  P2pConfigResult r = load();
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.node_id, 77309411329u);
  EXPECT_EQ(file(), before);
  ASSERT_NE(r.elements.tracker, nullptr);
  EXPECT_NE(r.elements.tracker->first_child, nullptr);

  platform_test::writeFile(path(), "<settings pid=\"77309411329\" mid=\"305419896\"></settings>");
  r = load();
  EXPECT_TRUE(r.rewritten);
  EXPECT_TRUE(r.kept_bad);
  EXPECT_EQ(platform_test::readFile(path() + ".bad"), "<settings pid=\"77309411329\" mid=\"305419896\"></settings>");
  EXPECT_NE(file().find("<corvane pid="), std::string::npos);

  platform_test::writeFile(path(), "<corvane><download");  // cut by a crash of an old writer
  r = load();
  EXPECT_TRUE(r.kept_bad);
  EXPECT_EQ(platform_test::readFile(path() + ".bad"), "<corvane><download");
}

// Node id rules: a normal node's pid without a high part counts as none; a server node
// ("y..."): no high part, mid not compared.
TEST_F(P2pConfigTest, ServerAndNormalNodeIdRules) {
  platform_test::writeFile(path(), "<corvane pid=\"12345\" mid=\"305419896\"></corvane>");
  P2pConfigResult r = load();
  EXPECT_TRUE(r.rewritten);
  EXPECT_NE(r.node_id >> 32, 0u);

  platform_test::writeFile(path(), "<corvane server=\"yes\" pid=\"77309411329\" mid=\"1\"></corvane>");
  r = load();
  EXPECT_TRUE(r.server_node);
  EXPECT_FALSE(r.rewritten);
  EXPECT_EQ(r.node_id, 77309411329u & 0xFFFFFFFFu);

  platform_test::writeFile(path(), "<corvane server=\"y\"></corvane>");
  r = load();
  EXPECT_TRUE(r.rewritten);
  EXPECT_EQ(r.node_id, node_id_from_filetime(kFiletime, true));
  EXPECT_EQ(r.node_id >> 32, 0u);
}

TEST_F(P2pConfigTest, ReadOnlyFileIsMadeWritableAndRewritten) {
  platform_test::writeFile(path(), "<corvane></corvane>");
  ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
  EXPECT_EQ(load().write_result, 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

// A writer killed after writing its temporary file but before the rename leaves the old file
// whole: the next start reads the same node id.
TEST_F(P2pConfigTest, WriterKilledBeforeTheRenameLeavesTheOldFileWhole) {
  platform_test::writeFile(path(), "<corvane pid=\"12\" mid=\"305419896\"><upload connections=\"99\"></upload></corvane>");
  const std::string before = file();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::setReplaceFaultForTest([](platform::ReplaceStage stage) {
      if (stage == platform::ReplaceStage::BeforeRename) ::_exit(9);
      return 0;
    });
    ConfigXml doc;
    load_p2p_config(doc, path(), kMachine, kFiletime);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(file(), before);
  // The lock the killed writer held went with it.
  EXPECT_EQ(load().write_result, 0u);
}

}  // namespace
}  // namespace swarmelsrv
