// The fake folder manager's script and folder table: what later tests lean on.
#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/little_endian.h"
#include "testing/fake-folder-manager/fake_script.h"
#include "testing/fake-folder-manager/folder_table.h"

namespace fakefm {
namespace {

// The text mixes a comment, a blank line and one CR LF ending with the directives, so those must
// be skipped or stripped without disturbing the lines around them.
TEST(FakeScript, ReadsEveryDirective) {
  Script s;
  std::string error;
  ASSERT_TRUE(parseScript("# c\n\nresult GetLastChange 21 21 0\r\nresult GetConnectionInformation 0x80010108\n"
                          "change 7\nstatus 8006 0 1 2\ndrop 3\nmemory 0xE0000000 5\nengine stopped\nignore-sigterm\n"
                          "folder 8006 000102030405060708090a0b0c0d0e0f 4 3 100 /srv/d/game 8006\n",
                          s, error))
      << error;
  // Results are keyed by method slot, not by name: GetLastChange is 5 and GetConnectionInformation
  // is 4.
  EXPECT_EQ(s.results[5], (std::vector<int32_t>{21, 21, 0}));
  EXPECT_EQ(s.results[4], (std::vector<int32_t>{static_cast<int32_t>(0x80010108u)}));
  EXPECT_EQ(s.change, 7u);
  // A short id is its characters padded with zero bytes to 16. The length argument keeps the
  // twelve zeros in the key.
  EXPECT_EQ(s.statuses[std::string("8006\0\0\0\0\0\0\0\0\0\0\0\0", 16)], (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(s.dropAt, (std::vector<uint64_t>{3}));
  EXPECT_EQ(s.workingSet, 0xE0000000u);
  EXPECT_TRUE(s.engineStopped && s.ignoreSigterm);
  ASSERT_EQ(s.folders.size(), 1u);
  // The root is the rest of the line, so a space inside it needs no quoting.
  EXPECT_EQ(s.folders[0].root, u"/srv/d/game 8006");
  EXPECT_EQ(s.folders[0].contentId.bytes[15], 15);
}

TEST(FakeScript, RefusesMalformedLinesWithTheirNumber) {
  const char* bad[] = {"result NoSuchMethod 1", "result GetLastChange x", "drop 0", "status 12345678901234567 1",
                       "memory 1", "engine running", "frobnicate", "result GetLastChange 0x100000000"};
  for (const char* line : bad) {
    Script s;
    std::string error;
    EXPECT_FALSE(parseScript(std::string("change 1\n") + line, s, error)) << line;
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  }
}

// The content id differs from the folder id in its last byte, so a lookup by one can't match the
// other by accident. Equal id texts give equal ids, which lets tests call this again just to get a
// key.
Folder folder(const char* id, uint8_t status, std::u16string root) {
  Folder f;
  parseFolderId(id, f.folderId);
  f.contentId = f.folderId;
  f.contentId.bytes[15] = 0xCC;
  f.status = status;
  f.priority = 3;
  f.root = std::move(root);
  return f;
}

TEST(FakeFolderTable, PacksAndSelectsAsTheService) {
  FolderTable t;
  ASSERT_EQ(t.add(folder("a", 4, u"0123456789")), 0u);
  EXPECT_EQ(t.add(folder("b", 0, u"0123456789")), 183u) << "same root";
  ASSERT_EQ(t.add(folder("b", 12, u"/b")), 0u);
  ASSERT_EQ(t.add(folder("c", 1, u"/c")), 0u);

  platform::Bstr info = nullptr;
  ASSERT_EQ(t.infoById(folder("a", 0, u"").folderId, &info), 0u);
  EXPECT_EQ(platform::sysStringByteLen(info), 136u) << "root of 10 characters, other texts empty";
  EXPECT_EQ(platform::sysAllocatedBytes(info), 2008u);
  EXPECT_EQ(platform::loadU16(reinterpret_cast<uint8_t*>(info) + 8 + 78), 20);
  platform::sysFreeString(info);

  uint32_t word = 0;
  ASSERT_EQ(t.statusWord(folder("a", 0, u"").folderId, &word), 0u);
  // Priority 3 sits in the upper half of the word and status 4 in the lower.
  EXPECT_EQ(word, 0x00030004u);

  platform::Bstr list = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(t.list(0, &list, &n), 0u);
  // 12 contains the bit of 4, so the filter must compare the whole status, not test a bit.
  EXPECT_EQ(n, 2u) << "status exactly 4 left out, 12 listed";
  EXPECT_EQ(platform::sysStringByteLen(list) % 2048, 0u);
  platform::sysFreeString(list);
  ASSERT_EQ(t.list(1, &list, &n), 0u);
  EXPECT_EQ(n, 3u);
  platform::sysFreeString(list);

  EXPECT_EQ(t.stop(folder("zz", 0, u"").folderId), 0u);
  EXPECT_EQ(t.restart(folder("zz", 0, u"").folderId), 2u);
  const Folder c = folder("c", 0, u"");
  const Folder a = folder("a", 0, u"");
  // "/B" has to find the folder at "/b", so roots match without regard to case.
  t.remove(&a.folderId, u"/B", &c.contentId);
  EXPECT_EQ(t.size(), 0u) << "each key removes its own folder";
}

}  // namespace
}  // namespace fakefm
