// The views over records packed as the service packs them (the fake folder manager's packer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelapi/folderinfo/folder_info_view.h"
#include "swarmelapi/folderinfo/folder_record.h"
#include "testing/fake-folder-manager/folder_table.h"

namespace {

using namespace swarmelapi;

// The id is copied without its zero character, so it may have at most 16 characters; the bytes
// after it stay zero. Without a download path the temporary file text is empty but still takes 8
// bytes once packed.
fakefm::Folder folder(const char* id, std::u16string root, std::u16string download = u"") {
  fakefm::Folder f;
  std::memcpy(f.folderId.bytes, id, std::strlen(id));
  f.contentId.bytes[0] = 0xC7;
  f.totalBytes = 0x1122334455667788ull;
  f.bytesToUpdate = 5;
  f.timeStamp = 1600000000;
  f.updateTime = 1700000000;
  f.ownerId = 0x004D4152564F4C44ull;
  f.priority = 3;
  f.comparingMode = 2;
  f.root = std::move(root);
  f.downloadPath = std::move(download);
  return f;
}

// A BSTR holding the packed folders back to back, as a list or a single record comes.
platform::BstrPtr pack(const std::vector<fakefm::Folder>& folders, uint32_t extra = 0) {
  uint32_t total = extra;
  for (const auto& f : folders) total += fakefm::packedSize(f);
  // A null source only reserves the bytes. packedSize must agree with what packFolder writes and
  // returns, because that result moves p to the next record's start.
  platform::BstrPtr b(platform::sysAllocStringByteLen(nullptr, total));
  uint8_t* p = reinterpret_cast<uint8_t*>(b.get());
  for (const auto& f : folders) p += fakefm::packFolder(f, p);
  return b;
}

uint8_t* bytes(const platform::BstrPtr& b) { return reinterpret_cast<uint8_t*>(b.get()); }

TEST(FolderInfoView, FieldsAndTextsOfOneRecord) {
  auto b = pack({folder("8006", u"abc", u"/srv/t/x")});
  ASSERT_EQ(check_record(bytes(b), platform::sysStringByteLen(b.get())), 0u);
  CFolderInfo* v = view_over_record(bytes(b));
  EXPECT_EQ(reinterpret_cast<uint8_t*>(v), bytes(b)) << "the view is the record";
  EXPECT_EQ(std::memcmp(v->GetFolderId()->bytes, "8006\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(v->GetContentId()->bytes[0], 0xC7);
  EXPECT_EQ(v->GetTotalBytes(), 0x1122334455667788ull);
  EXPECT_EQ(v->GetBytesToUpdate(), 5u);
  EXPECT_EQ(v->GetTimeStamp(), 1600000000u);
  EXPECT_EQ(v->GetUpdateTime(), 1700000000u);
  EXPECT_EQ(v->GetOwnerId(), 0x004D4152564F4C44ull);
  EXPECT_EQ(v->GetPriority(), 3u);
  EXPECT_EQ(v->GetComparingMode(), 2u);
  // RootByteLen 6: the root takes 8 bytes, the temporary file starts at 96.
  EXPECT_EQ(std::u16string(v->GetFolderRoot(), v->GetFolderRootLength()), u"abc");
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v->GetTmpFile()) - bytes(b), 96);
  EXPECT_EQ(std::u16string(v->GetTmpFile(), v->GetTmpFileLength()), u"/srv/t/x");
  // The temporary file is 8 units, 16 bytes: (16 + 9) & ~7 = 24, so the next text starts at 120.
  // That one is empty and takes (0 + 9) & ~7 = 8, which puts the tracker list at 128.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v->GetLastTmpFile()) - bytes(b), 96 + 24);
  EXPECT_EQ(v->GetLastTmpFileLength(), 0u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(v->GetTrackerList()) - bytes(b), 96 + 24 + 8);
  EXPECT_EQ(v->GetTrackerListByteLength(), 0u);
  EXPECT_EQ(v->GetTrackerList()[0], '\0');
  v->Release();  // an internal view frees nothing: the block is still ours
  EXPECT_EQ(v->GetFolderRootLength(), 3u);
}

// Bits 0 to 2 give the base status, bit 3 marks suspension and the high four bits are dropped: 12
// is 8 + 4, so base 4 and suspended, while 0xF3 reads as 3. Of the bases tried here, 7 is the one
// that counts as an error.
TEST(FolderInfoView, StatusBits) {
  struct Case {
    uint8_t status;
    uint32_t base, full;
    bool suspended, error;
  } cases[] = {{12, 4, 12, true, false}, {15, 7, 15, true, true}, {4, 4, 4, false, false},
               {0xF3, 3, 3, false, false}, {1, 1, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.status});
    auto f = folder("1", u"r");
    f.status = c.status;
    f.lastStatus = 0x24;
    auto b = pack({f});
    CFolderInfo* v = view_over_record(bytes(b));
    EXPECT_EQ(v->GetBaseStatus(), c.base);
    EXPECT_EQ(v->GetStatus(), c.full);
    EXPECT_EQ(v->IsSuspended(), c.suspended);
    EXPECT_EQ(v->IsError(), c.error);
    EXPECT_EQ(v->GetLastStatus(), 4u);
  }
}

// The call both asks and records: when now is less than 1234 units past AccessTime it returns true
// and writes nothing, otherwise it stores now and returns false. The order of the calls matters,
// since a false moves the time the next call measures from.
TEST(FolderInfoView, RefreshThrottle) {
  auto b = pack({folder("1", u"r")});
  CFolderInfo* v = view_over_record(bytes(b));
  EXPECT_TRUE(v->IsRecentlyRefreshed(1233));
  EXPECT_EQ(platform::loadU32(bytes(b) + record::kAccessTime), 0u);
  EXPECT_FALSE(v->IsRecentlyRefreshed(1234));
  EXPECT_EQ(platform::loadU32(bytes(b) + record::kAccessTime), 1234u);
  EXPECT_TRUE(v->IsRecentlyRefreshed(1234 + 1233));
  EXPECT_FALSE(v->IsRecentlyRefreshed(1233)) << "a clock that went back is far away (unsigned)";
  // Wrapping clock: 5 units after 0xFFFFFFFE.
  platform::storeU32(bytes(b) + record::kAccessTime, 0xFFFFFFFEu);
  // 3 - 0xFFFFFFFE is 5 in 32-bit unsigned arithmetic, which is below 1234.
  EXPECT_TRUE(v->IsRecentlyRefreshed(3));
}

TEST(FolderInfoView, RefreshCopiesThroughUpdateTimeAndKeepsAccessTime) {
  auto old = pack({folder("1", u"r")});
  auto f = folder("1", u"r");
  f.totalBytes = 99;
  f.status = 12;
  f.updateTime = 42;
  auto fresh = pack({f});
  CFolderInfo* v = view_over_record(bytes(old));
  // AccessTime is packed as 0, so this call stores 5000. Had the copy brought over the fresh
  // record's 0, the last call would see a distance of 5001 and return false.
  EXPECT_FALSE(v->IsRecentlyRefreshed(5000));
  copy_refreshed(v, bytes(fresh));
  EXPECT_EQ(v->GetTotalBytes(), 99u);
  EXPECT_EQ(v->GetStatus(), 12u);
  EXPECT_EQ(v->GetUpdateTime(), 42u);
  EXPECT_TRUE(v->IsRecentlyRefreshed(5001)) << "AccessTime 5000 kept, not the service's 0";
}

TEST(FolderInfoView, ListOfTwoWalksOverAnEmptyTracker) {
  auto b = pack({folder("1", u"abc"), folder("2", u"/games/two", u"dl")});
  const size_t first = record_size(bytes(b));
  EXPECT_EQ(first, 88u + 8 + 8 + 8 + 8) << "an empty tracker list still takes 8 bytes";
  ASSERT_EQ(check_list(bytes(b), platform::sysStringByteLen(b.get()), 2), 0u);
  CFolderInfo* second = view_over_record(bytes(b) + first);
  EXPECT_EQ(second->GetFolderId()->bytes[0], '2');
  EXPECT_EQ(std::u16string(second->GetFolderRoot(), second->GetFolderRootLength()), u"/games/two");
  EXPECT_EQ(std::u16string(second->GetTmpFile(), second->GetTmpFileLength()), u"dl");
}

TEST(FolderInfoView, OwnedViewFreesItsBlock) {
  // Under ASan a Release that did not free, or freed the wrong address, shows up as a leak or a
  // bad free.
  auto b = pack({folder("1", u"r")});
  // release() hands the block to the view, so b no longer frees it, and v must not be used after
  // its Release.
  CFolderInfo* v = owned_view(b.release());
  EXPECT_EQ(v->GetFolderRootLength(), 1u);
  v->Release();
}

// One change to a packed list and the result it must give. An offset of 0 leaves the records as
// packed; shrink lowers only the size told to the check, not the allocation.
struct FitCase {
  const char* name;
  size_t offset;     // field to overwrite
  uint16_t value;
  int32_t shrink;    // bytes taken off the block
  uint32_t count;
  uint32_t result;
};

// The records take 120 and 128 bytes, 248 in all. With 8 taken off, the second still has exactly
// its 88 + 16 + 8 + 8. A tracker length of 9 needs 129 of 128, and a temporary file of 200 bytes
// pads to 208, so the first record needs 312 of 248. A third record finds 0 bytes left, which also
// ends the huge count early.
TEST(FolderInfoView, RecordsThatDoNotFitTheirBlock) {
  const FitCase cases[] = {
      {"as packed", 0, 0, 0, 2, 0},
      {"tracker zero from the block's own terminator", 0, 0, 8, 2, 0},
      {"root past the block", record::kRootByteLen, 4000, 0, 2, 13},
      {"tracker past the block", record::kTrackerByteLen, 9, 0, 2, 13},
      {"first record's tmp file runs into the second", record::kTmpFileByteLen, 200, 0, 2, 13},
      {"block shorter than the fixed part", 0, 0, 200, 2, 13},
      {"one record more than there are", 0, 0, 0, 3, 13},
      {"huge count", 0, 0, 0, 0xFFFFFFFFu, 13},
      {"count 0", 0, 0, 0, 0, 0},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = pack({folder("1", u"abc"), folder("2", u"defgh")});
    const size_t first = record_size(bytes(b));
    // The change goes to the last record so that the walk reaches it.
    uint8_t* target = c.offset == record::kTmpFileByteLen ? bytes(b) : bytes(b) + first;
    if (c.offset) platform::storeU16(target + c.offset, c.value);
    const size_t size = platform::sysStringByteLen(b.get()) - c.shrink;
    EXPECT_EQ(check_list(bytes(b), size, c.count), c.result);
  }
  auto one = pack({folder("1", u"abc")});
  EXPECT_EQ(check_record(bytes(one), platform::sysStringByteLen(one.get())), 0u);
  // With 87 bytes the root length at offset 86 is cut in half.
  EXPECT_EQ(check_record(bytes(one), 87), 13u);
  EXPECT_EQ(check_record(nullptr, 2008), 13u);
  // 0xFFFF bytes pad to 65544, over the 2008 claimed. The block really has 120 bytes, so the
  // refusal must come from the lengths, before a text is read.
  platform::storeU16(bytes(one) + record::kLastTmpFileByteLen, 0xFFFF);
  EXPECT_EQ(check_record(bytes(one), 2008), 13u);
}

}  // namespace
