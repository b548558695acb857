// The texts of the external tables and the reading of remote requests, without a server.
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrix/common/net/pkg_header.h"
#include "kestrix/servers/extsync/download_requests.h"
#include "kestrix/servers/extsync/extern_sql.h"

using namespace kestrix;

namespace {

// Value initialisation zeroes the fields not set here, so each test states just what it depends
// on.
kcore::TaskProgress task(uint32_t gid, uint32_t state, int32_t priority = 1, std::u16string name = u"game") {
  kcore::TaskProgress p{};
  p.gameId = gid;
  p.state = state;
  p.priority = priority;
  kcore::SetWideField(p.name, name);
  return p;
}

// The values are picked for the edges of the format: byte counts beyond 32 bits, an elapsed of -1
// that prints as 4294967295, and a name whose quote is doubled while its comma stays as it is.
TEST(ExternSql, InfoTextKeepsThePeersFormatAndAPointUnderAGermanLocale) {
  kcore::TaskProgress p = task(8007, kTaskFinished, 1, u"It's, mine");
  p.speed = 1000;
  p.timeLeft = 7;
  p.elapsed = -1;
  p.bytesToUpdate = 5000000000;
  p.totalBytes = 6000000000;
  p.bytesTransferred = 123;
  p.percentF = 12.5f;
  // The GUI toolkit sets the C locale from the environment; the text must not follow it. The
  // locale is made by scripts/deps.sh: without it this test fails rather than passing blind.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing: run scripts/deps.sh";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%0.2f", 12.5);
  EXPECT_STREQ(probe, "12,50");  // the locale really is in force
  const std::string info = ProgressInfoText(p);
  // Restored before the comparison, so a mismatch does not leave the German locale to later tests.
  // The earlier name was copied into a string because a later setlocale call may overwrite the
  // buffer it returned.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(info, "1000,7,4294967295,5000000000,6000000000,123,It''s, mine,4278190080,12.50,3");
}

TEST(ExternSql, OrderAndSequencesFollowTheStateNumbers) {
  // state 7 is a paused task: key 1 and the 300s; 8 (waiting to compare) is among the 500s.
  std::vector<kcore::TaskProgress> r = {task(1, 0), task(2, 3, 1), task(3, 7), task(4, 1), task(5, 0xFE000000),
                                        task(6, 8, 5),  task(7, 3, 9), task(8, kTaskFinished)};
  SortProgress(r);
  std::vector<uint32_t> gids;
  for (const auto& t : r) gids.push_back(t.gameId);
  // key 3 by priority (7: 9, 6: 5, then 2, 5, 8 at 1 in their order), key 2, key 1, key 0.
  EXPECT_EQ(gids, (std::vector<uint32_t>{7, 6, 2, 5, 8, 4, 3, 1}));
  // Gid 5 shows that sorting and numbering differ: its state sorts with key 3, but lies outside
  // 1-10 and is not the finished value, so it gets 100 and gid 8 after it continues with 497.
  EXPECT_EQ(ProgressSequences(r), (std::vector<uint32_t>{500, 499, 498, 100, 497, 496, 300, 99}));
}

TEST(ExternSql, UpsertFormsAndTheGoneDelete) {
  EXPECT_EQ(ProgressUpsert(5, 17, "a''b", 9, 500, true),
            "insert into tTemp3(gid,time,info,clicked,sequence) values (5,17,'a''b',9,500) on conflict(gid) do update "
            "set time=17,info = 'a''b',clicked=9,sequence=500;");
  // The short form ignores the clicked and sequence arguments, here 9 and 500.
  EXPECT_EQ(ProgressUpsert(5, 17, "x", 9, 500, false),
            "insert into tTemp3(gid,time,info) values (5,17,'x') on conflict(gid) do update set time=17,info = 'x';");
  EXPECT_EQ(GoneProgressDelete({3, 9}), "delete from tTemp3 where gid in(3,9)");
  EXPECT_EQ(SelectRequestsSql(), "select gid,param,time from tTemp4 where  flag=1 and gid >= 4000 and gid <= 20000");
  EXPECT_EQ(MarkRequestsSql(), "update tTemp4 set flag=1 where flag=0 and gid >= 4000 and gid <= 20000;");
  // The quote has to be doubled in both places, the inserted value and the update.
  EXPECT_EQ(InfosUpsert("C;1;it's;0"),
            "insert into tTemp1(name,value) values('infos','C;1;it''s;0') on conflict(name) do update set value = "
            "'C;1;it''s;0';");
}

TEST(ExternSql, BatchGoesOutAfter66StatementsOrNearEightKilobytes) {
  ProgressBatch small;
  // Appends 1 to 65 must not be due; the 66th, after the loop, must be.
  for (int i = 1; i < 66; ++i) ASSERT_FALSE(small.Append(u"x;")) << i;
  EXPECT_TRUE(small.Append(u"x;"));
  ProgressBatch big;  // 2 x 3,692 + 808 = 8,192
  // 2 x 3,691 + 808 = 8,190, two bytes short of the limit, so a single further unit makes the
  // batch due.
  EXPECT_FALSE(big.Append(std::u16string(3691, u'a')));
  EXPECT_TRUE(big.Append(u"b"));
  big.Clear();
  EXPECT_TRUE(big.empty());
  EXPECT_TRUE(big.text().empty());
}

TEST(ExternSql, ConfigsTextDropsSpacesAndScalesTheSpeed) {
  EXPECT_EQ(ConfigsText("C D E", 100, "20", 1650000000), "CDE;102400;20;1650000000");
  // 0xFFFFFFFF x 1,024 keeps its low 32 bits, 0xFFFFFC00, which read as signed is -1,024.
  EXPECT_EQ(ConfigsText("", 0xFFFFFFFF, "", 0), ";-1024;;0");  // -1 stays negative
  // 3,000,000 x 1,024 = 3,072,000,000, and less 4,294,967,296 that is -1,222,967,296.
  EXPECT_EQ(ConfigsText(" D ", 3000000, "x", 1), "D;-1222967296;x;1");  // wraps as a 32-bit int
}

// 'D' + 65536 would become 'D' if cut to 16 bits, so it proves the range is checked on the full
// number. '1' is listed among the disks and is still refused because it is no letter.
TEST(DownloadRequests, DiskIsALetterOfTheGameDisksOrLeftToTheManager) {
  struct Case {
    int32_t param;
    const char* disks;
    char16_t want;
  } cases[] = {
      {'D', "C D E", u'D'}, {'d', "CDE", u'D'}, {'Z', "CDE", 0},  {0, "CDE", 0},
      {-68, "CDE", 0},      {'D' + 65536, "D", 0}, {'E', "", 0},  {'1', "1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestDisk(c.param, c.disks), c.want) << c.param << " " << c.disks;
}

// With now at 1000 and a window of 15, time 985 is just fresh enough and 984 is stale. A time in
// the future, 1100, is kept. The parameter is read as a leading number: " 70x" gives 70 and an
// empty text gives 0.
TEST(DownloadRequests, FreshnessKeepsTheLastRowOfAGid) {
  std::vector<DownloadRequestRow> rows = {
      {5000, u"68", 985}, {5000, u"69", 990}, {5001, u"", 1000}, {5002, u" 70x", 1100}, {5003, u"67", 984}};
  std::vector<uint32_t> stale;
  const auto fresh = FreshRequests(rows, 1000, 15, [&](const DownloadRequestRow& r) { stale.push_back(r.gid); });
  EXPECT_EQ(fresh, (std::map<uint32_t, int32_t>{{5000, 69}, {5001, 0}, {5002, 70}}));
  EXPECT_EQ(stale, std::vector<uint32_t>{5003});
}

// Builds a package from a header and 32-bit words. The length field is written after the cut, so a
// shortened package still agrees with its own header and the row reader itself has to notice the
// missing bytes.
std::vector<uint8_t> reply(const std::vector<uint32_t>& words, size_t cutBytes = 0) {
  std::vector<uint8_t> p(kPkgHeaderSize + 4 * words.size());
  for (size_t i = 0; i < words.size(); ++i) storeU32(p.data() + kPkgHeaderSize + 4 * i, words[i]);
  p.resize(p.size() - cutBytes);
  storeU32(p.data() + kPkgOffLength, uint32_t(p.size()));
  return p;
}

TEST(DownloadRequests, RowReaderChecksColumnsAndEndsAtThePackage) {
  // one row: gid 4001, param "D" (1 unit + terminator = 4 bytes, one word), time 7
  const auto good = reply({1, 3, 4001, 1, 0x44, 7});
  const auto rows = ReadDownloadRequestRows(good.data(), good.size());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].gid, 4001u);
  EXPECT_EQ((*rows)[0].param, u"D");
  EXPECT_EQ((*rows)[0].time, 7u);
  // Two columns give an empty result and no exception: the layout is wrong, but the data does not
  // run out.
  const auto twoColumns = reply({1, 2, 4001, 7});
  EXPECT_FALSE(ReadDownloadRequestRows(twoColumns.data(), twoColumns.size()));
  // Cutting two bytes leaves half of the time word, so the row cannot be completed.
  const auto shortRow = reply({1, 3, 4001, 1, 0x44, 7}, 2);
  EXPECT_THROW(ReadDownloadRequestRows(shortRow.data(), shortRow.size()), std::out_of_range);
  // The count claims 4,294,967,295 rows but the data holds one; reading has to stop at the end of
  // the package, whatever the count says.
  const auto forgedCount = reply({0xFFFFFFFF, 3, 4001, 0, 0, 7});
  EXPECT_THROW(ReadDownloadRequestRows(forgedCount.data(), forgedCount.size()), std::out_of_range);
  // The text length claims far more units than the package has left.
  const auto hugeText = reply({1, 3, 4001, 0x7FFFFFFF});
  EXPECT_THROW(ReadDownloadRequestRows(hugeText.data(), hugeText.size()), std::out_of_range);
}

}  // namespace
