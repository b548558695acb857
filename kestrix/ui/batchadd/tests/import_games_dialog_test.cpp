// The batch-add dialog end to end: the real file-store library bound from the install tree,
// torrent images made with it in game folders on mapped disks, the catalogue from the fake
// catalogue service through kxtool sync-once, the real encrypted game database and a recording
// game service behind the program's own announcement entry point.
#include "kestrix/ui/batchadd/import_games_dialog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/catalogue/sync/catalog_sync.h"
#include "kestrix/common/tests/run_program.h"
#include "kestrix/common/zip/tests/zip_builder.h"
#include "kestrix/download/engine/file_store_entry_points.h"
#include "kestrix/download/engine/library_binding.h"
#include "kestrix/servers/choice/game_service_choice.h"
#include "kestrix/servers/choice/tests/choice_fixture.h"
#include "kestrix/ui/batchadd/game_import.h"
#include "kestrix/ui/batchadd/torrent_match.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/shell/prompter.h"
#include "platform/ini.h"
#include "testing/fake-catalogue/fake_catalogue.h"
#include "testing/filestore/quiet_progress.h"

namespace {

namespace fs = std::filesystem;
using kestrix::GameService;

// The dialog's clock is fixed at this value, so gupdatetime can be compared exactly.
constexpr int64_t kNow = 1800000000;
// MakeGame adds the game id, so every image it makes has its own time: 8101 gets 1700008101. A row
// that took another image's time would show.
constexpr uint32_t kImageTime = 1700000000;

// Games of the catalogue: 8103 is withdrawn; 9999 (also on the disk) is not in it.
const char kCatalogue[] = R"(<?xml version="1.0" encoding="utf-8"?>
<doc V="12" T="full" N="cloud">
  <game I="8101" D="0"><info N="Alpha" S="100"/></game>
  <game I="8102" D="0"><info N="Bravo" S="100"/></game>
  <game I="8103" D="2"><info N="Withdrawn" S="100"/></game>
  <game I="8104" D="0"><info N="Local" S="100"/></game>
  <game I="8105" D="0"><info N="Echo" S="100"/></game>
  <game I="8049" D="0"><info N="Update" S="100"/></game>
</doc>
)";

// Keeps the gids in the order they were announced. Both accessors take the mutex, so an
// announcement from another thread cannot race with the test reading the list.
class RecordingService : public GameService {
 public:
  void ResetConnections() override {}
  void Stop() override {}
  int NotifyInsert(std::shared_ptr<dbformat>& row) override {
    std::lock_guard<std::mutex> lock(mutex_);
    inserted_.push_back(row->gid);
    return 1;
  }
  int NotifyRemove(uint32_t, bool) override { return 0; }
  int UpdatePath(uint32_t, std::u16string) override { return 0; }
  std::vector<uint32_t> Inserted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inserted_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> inserted_;
};

// Disk D holds a/ (8101), games/b/ (8102), withdrawn/ (8103), local/ (8104, already registered
// with a folder), unknown/ (9999), broken/ (an image of garbage), pipe/ and linked/ (images that
// are a pipe and a link) and a link back to the disk;
// disk E holds c/ (8105). [config] disk is "D".
class BatchAddScene : public choice_test::ChoiceTest {
 protected:
  // The order matters: settings and library come first because binding depends on them, images
  // need the bound library, and the catalogue must be in the database before game 8104 can be
  // given a folder.
  void SetUp() override {
    ChoiceTest::SetUp();
    const std::string ini = dir.file("config.ini");
    // The version answer names list.zip, which is then served under /xml/, the address Plurl is
    // set to below. The two must agree or the sync finds no catalogue.
    fake.serveVersionCheck("flag=0&file=list.zip&version=5");
    kestrix::test::ZipBuildEntry entry;
    entry.name = "list.xml";
    entry.data = kCatalogue;
    fake.serveFile("/xml/list.zip", kestrix::test::buildZip({entry}));
    platform::writeProfileString("config", "szUrl", fake.baseUrl() + "/login/checkVersion", ini);
    platform::writeProfileString("config", "Plurl", fake.baseUrl() + "/xml/", ini);
    platform::writeProfileString("config", "disk", "D", ini);
    platform::writeProfileString("drives", "D", dir.file("d"), ini);
    platform::writeProfileString("drives", "E", dir.file("e"), ini);
    fs::create_directories(dir.file("tarnelservice"));
    // The library is linked into this test's data folder; the "no library" case later relies on a
    // data folder without this link.
    fs::create_symlink(std::string(KX_DIST_DIR) + "/tarnelservice/libswarmelcore.so",
                       dir.file("tarnelservice/libswarmelcore.so"));

    // FsCreateTorrent goes through the bound entry points, so this has to come before the first
    // MakeGame.
    ASSERT_EQ(kcore::BindFileStoreLibrary(), 0u);
    for (const auto& [folder, id] : std::vector<std::pair<std::string, uint32_t>>{
             {"d/a", 8101}, {"d/games/b", 8102}, {"d/withdrawn", 8103}, {"d/local", 8104}, {"d/unknown", 9999},
             {"e/c", 8105}})
      MakeGame(folder, id);
    fs::create_directories(dir.file("d/broken/") + kestrix::kImageTag);
    platform_test::writeFile(kestrix::ImagePathOf(dir.file("d/broken/"), '/'), std::string(4096, 'x'));
    fs::create_directory_symlink("..", dir.file("d/games/loop"));
    // An image that is a pipe.
    fs::create_directories(dir.file("d/pipe/") + kestrix::kImageTag);
    // Opening a pipe that has no writer blocks a reader, so a search that tried to open this image
    // instead of checking its file type could hang.
    ASSERT_EQ(::mkfifo(kestrix::ImagePathOf(dir.file("d/pipe/"), '/').c_str(), 0600), 0);
    // An image that is a link to game a's image: linked/ does not hold the game.
    fs::create_directories(dir.file("d/linked/") + kestrix::kImageTag);
    fs::create_symlink(kestrix::ImagePathOf(dir.file("d/a/"), '/'), kestrix::ImagePathOf(dir.file("d/linked/"), '/'));

    // The sync runs in a process of its own and has finished before this process opens the same
    // database.
    const ProgramResult sync = runProgram({buildProgram("kxtool"), "--datadir", dir.path(), "sync-once"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    db = std::make_unique<LocalGameDb>(LocalGameDbSettings{dir.path(), {}, {}});
    ASSERT_EQ(db->Open(), 0);
    // With a folder stored, the count for 8104 becomes 1 and DropKnownGames removes the game
    // although its image on disk D is good.
    ASSERT_EQ(db->Execute("UPDATE tGameList SET gsvrpath='D:\\local\\', status=1 WHERE GID=8104"), 1);
    // The catalogue object starts empty in this process, whatever kxtool stored. Without this
    // merge FindGame would know no game and every search would end with no rows.
    ASSERT_EQ(catalogue.RunOnce(), kestrix::RefreshOutcome::Merged);
    ASSERT_TRUE(catalogue.FindGame(8101));

    plant(kGameServerService, choice_test::kRunning);
    kestrix::InstallGameServiceForTest(service);
    auto scripted = std::make_unique<ScriptedPrompter>("ok");
    // SetPrompter takes the ownership, so a plain pointer is kept for reading the recorded
    // prompts. It is valid until TearDown puts the previous prompter back.
    prompts = scripted.get();
    previousPrompter = SetPrompter(std::move(scripted));
  }
  void TearDown() override {
    SetPrompter(std::move(previousPrompter));
    // The entry points belong to the process, and a test that ran no search still has them bound
    // from SetUp.
    kcore::ClearFileStoreEntryPoints();
    ChoiceTest::TearDown();
  }

  void MakeGame(const std::string& folder, uint32_t id) { MakeGameAt(folder, id, kImageTime + id); }
  void MakeGameAt(const std::string& folder, uint32_t id, uint32_t time) {
    fs::create_directories(dir.file(folder));
    // The file size depends on the id, so totals can be told apart: game 8101 has 1000 + 8101 =
    // 9101 bytes.
    platform_test::writeFile(dir.file(folder + "/game.bin"), std::string(1000 + id, 'g'));
    uint8_t contentId[16];
    ASSERT_EQ(kcore::FsCreateTorrent(dir.file(folder).c_str(), id, time, contentId, QuietProgress()), 0u) << folder;
  }
  // The gids the downloaded page lists (its query, through a database opened anew when asked).
  std::vector<uint32_t> DownloadedGids(LocalGameDb& from) {
    // Sorted, so callers compare which games are listed and not the order of the query.
    std::vector<LocalGameRecord> records;
    EXPECT_TRUE(from.GetLocalGames(records, false));
    std::vector<uint32_t> gids;
    for (const LocalGameRecord& r : records) gids.push_back(r.gid);
    std::sort(gids.begin(), gids.end());
    return gids;
  }
  // A dialog with the fixed clock and a sweep timer of 1 ms. It borrows the catalogue and the
  // database, so both must outlive it.
  std::unique_ptr<CImportGames> Dialog(int depth = 3) {
    BatchAddDeps deps;
    deps.catalogue = &catalogue;
    deps.db = db.get();
    deps.now = [] { return kNow; };
    deps.sweepMs = 1;
    return std::make_unique<CImportGames>(deps, depth);
  }
  // Runs one search to its end, as the administrator does with "开始搜索".
  static void Search(CImportGames& dialog) {
    // OnStartSearch is a toggle: called while a search runs it would stop that search, so this
    // helper expects an idle dialog.
    dialog.OnStartSearch();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The end of a search reaches the dialog through the event loop. Merely sleeping here would
    // leave Searching() true until the deadline.
    while (dialog.Searching() && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(dialog.Searching()) << "the search did not end";
  }
  static std::vector<std::string> Ids(const CImportGames& dialog) {
    std::vector<std::string> ids;
    for (int r = 0; r < dialog.List()->model()->rowCount(); ++r) ids.push_back(dialog.CellText(r, 0).toStdString());
    return ids;
  }
  // Gives "?" when the game does not have exactly one row or the column is neither text nor int,
  // so the caller's comparison fails with a readable value.
  std::string Field(uint32_t gid, const std::string& column) {
    std::vector<std::shared_ptr<DbRow>> rows;
    if (db->Query("SELECT " + column + " FROM tGameList WHERE GID=" + std::to_string(gid), rows) != 1) return "?";
    const util::Any& v = rows[0]->at(column);
    if (v.Is<std::string>()) return v.Cast<std::string>();
    if (v.Is<int>()) return std::to_string(v.Cast<int>());
    return "?";
  }

  fakes::FakeCatalogue fake{"127.0.0.1", 0};
  kestrix::CatalogSync catalogue;
  // Held by pointer so that a test can close the database early and open the same files again, as
  // a restart does.
  std::unique_ptr<LocalGameDb> db;
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  ScriptedPrompter* prompts = nullptr;
  std::unique_ptr<IPrompter> previousPrompter;
};

using batch_add_dialog = BatchAddScene;

TEST_F(batch_add_dialog, OpensWithDepthDisksAndColumns) {
  // Lower case, reversed order, a blank and a trailing "$" are all in the setting on purpose: the
  // box must still offer D before E, after the entry for all disks.
  platform::writeProfileString("config", "disk", "e, D$", dir.file("config.ini"));
  auto dialog = Dialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("批量添加"));
  EXPECT_EQ(dialog->DepthBox()->value(), 3);
  EXPECT_EQ(dialog->DepthBox()->minimum(), 2);
  EXPECT_EQ(dialog->DepthBox()->maximum(), 6);
  QStringList items;
  for (int i = 0; i < dialog->DiskCombo()->count(); ++i) items << dialog->DiskCombo()->itemText(i);
  EXPECT_EQ(items, QStringList({"全部", "D", "E"}));
  EXPECT_EQ(dialog->DiskCombo()->currentIndex(), 0);
  EXPECT_EQ(dialog->SearchButton()->text(), QStringLiteral("开始搜索"));
  const std::pair<const char*, int> columns[] = {{"编号", 40}, {"资源名称", 150}, {"资源路径", 200}, {"状态", 50}};
  QAbstractItemModel* model = dialog->List()->model();
  ASSERT_EQ(model->columnCount(), 4);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8(columns[c].first));
    EXPECT_GE(dialog->List()->columnWidth(c), columns[c].second);  // grown to the font where it needs more
  }
}

// "D:\a\" has two backslashes and "D:\games\b\" three, hence one row at depth 2 and two from 3 on.
// The rest of disk D drops out: 8103 is withdrawn, 8104 has a folder, 9999 is not in the
// catalogue, and the broken, pipe and linked images give no row. Game 8105 is on E, which is not
// configured.
TEST_F(batch_add_dialog, DepthDecidesWhichFoldersAreFoundAndKnownGamesAreDropped) {
  const struct {
    int depth;
    std::vector<std::string> ids;
  } cases[] = {{2, {"8101"}}, {3, {"8101", "8102"}}, {6, {"8101", "8102"}}};
  for (const auto& c : cases) {
    // Nothing is imported between the cases, so the database still has no folder for 8101 and 8102
    // and each new dialog can find them again.
    auto dialog = Dialog(c.depth);
    Search(*dialog);
    EXPECT_EQ(Ids(*dialog), c.ids) << "depth " << c.depth;
    EXPECT_EQ(dialog->Status()->text().toStdString(), "搜索完成，找到" + std::to_string(c.ids.size()) + "个匹配游戏");
    EXPECT_EQ(dialog->SearchButton()->text(), QStringLiteral("开始搜索"));
    EXPECT_EQ(dialog->Progress()->value(), 0);
    // The entry points are cleared after every search; the library stays loaded.
    EXPECT_FALSE(kcore::FileStoreEntryBound(kcore::FileStoreEntry::OpenTorrent));
  }
  auto dialog = Dialog(3);
  Search(*dialog);
  const QString second[] = {"8102", "Bravo", "D:\\games\\b\\", "已匹配"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(dialog->CellText(1, c), second[c]);
  EXPECT_EQ(dialog->Rows()[0].totalBytes, 1000u + 8101u);
  EXPECT_EQ(dialog->Rows()[0].time, kImageTime + 8101u);
}

// Checks both effects of an import, the database row and the announcement. The announced gids are
// compared unsorted, so they must come in row order.
TEST_F(batch_add_dialog, ImportRegistersTheFoldersAndAnnouncesThem) {
  auto dialog = Dialog(3);
  Search(*dialog);
  dialog->OnImport();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(Field(8101, "gsvrpath"), "D:\\a\\");
  EXPECT_EQ(Field(8102, "gsvrpath"), "D:\\games\\b\\");
  EXPECT_EQ(Field(8101, "status"), "1");
  EXPECT_EQ(Field(8101, "svrver"), std::to_string(kImageTime + 8101));
  EXPECT_EQ(Field(8101, "gupdatetime"), std::to_string(kNow));
  EXPECT_EQ(service->Inserted(), (std::vector<uint32_t>{8101, 8102}));
  ASSERT_EQ(prompts->Prompts().size(), 1u);
  EXPECT_EQ(prompts->Prompts()[0].text, QStringLiteral("导入游戏成功"));
  EXPECT_EQ(prompts->Prompts()[0].caption, AppCaption());
}

// An image may carry no time (created time 0): its game is still stored as on the game disk,
// at the version that equals no cloud version, so the downloaded page lists it now and after a
// restart, and the next catalogue merge marks it for an update in place.
TEST_F(batch_add_dialog, AGameWhoseImageCarriesNoTimeIsListedAsDownloaded) {
  // The fixture has 8105 on disk E too, but only D is configured, so this folder is the one source
  // of the game. At depth 3 its three backslashes are just within reach.
  MakeGameAt("d/games/notime", 8105, 0);
  auto dialog = Dialog(3);
  Search(*dialog);
  ASSERT_EQ(Ids(*dialog), (std::vector<std::string>{"8101", "8102", "8105"}));
  EXPECT_EQ(dialog->Rows()[2].time, 0u);
  dialog->OnImport();
  // The time 0 of the image is not stored as it is: the import writes kUnknownVersion in its
  // place.
  EXPECT_EQ(Field(8105, "svrver"), std::to_string(kestrix::kUnknownVersion));
  EXPECT_EQ(Field(8105, "status"), "1");
  EXPECT_EQ(Field(8105, "gsvrpath"), "D:\\games\\notime\\");
  EXPECT_EQ(DownloadedGids(*db), (std::vector<uint32_t>{8101, 8102, 8105}));
  // Closed before the second database object opens the same files, so the list below comes from
  // what was stored and not from this object's memory.
  db.reset();
  LocalGameDb restarted(LocalGameDbSettings{dir.path(), {}, {}});
  ASSERT_EQ(restarted.Open(), 0);
  EXPECT_EQ(DownloadedGids(restarted), (std::vector<uint32_t>{8101, 8102, 8105}));
  // The merge's rule for versions that differ from the catalogue's.
  ASSERT_GE(restarted.Execute("UPDATE tGameList SET idcver=1700008105 WHERE GID=8105"), 0);
  // The stored kUnknownVersion differs from idcver 1700008105, so the row goes from status 1 to 3.
  // A stored version equal to the catalogue's would stay at 1.
  ASSERT_GE(restarted.Execute("UPDATE tGameList SET status=3 WHERE status=1 AND idcver<>svrver;"), 0);
  std::vector<LocalGameRecord> records;
  ASSERT_TRUE(restarted.GetLocalGamesById({8105}, records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, 3u);
}

// Depth 2 keeps "D:\games\b\" out, leaving 8049 and 8101. Both are stored, but only 8101 reaches
// the game service.
TEST_F(batch_add_dialog, OwnUpdatePackageIsStoredButNotAnnounced) {
  MakeGame("d/upd", 8049);
  auto dialog = Dialog(2);
  Search(*dialog);
  ASSERT_EQ(Ids(*dialog), (std::vector<std::string>{"8049", "8101"}));
  dialog->OnImport();
  EXPECT_EQ(Field(8049, "gsvrpath"), "D:\\upd\\");
  EXPECT_EQ(Field(8049, "status"), "1");
  EXPECT_EQ(service->Inserted(), (std::vector<uint32_t>{8101}));
  // No success message appears when 8049 is among the imported rows, even though 8101 was imported
  // and announced; the dialog still closes as accepted.
  EXPECT_TRUE(prompts->Prompts().empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// The "no library" case must stay last: it moves KX_DATA_DIR to another folder, and nothing in the
// loop moves it back. An empty disk setting and a missing library both end as a normal search with
// 0 games.
TEST_F(batch_add_dialog, DiskChoiceAndAMissingLibrary) {
  const struct {
    const char* what;
    const char* disks;
    const char* chosen;  // item text; "" for 全部
    bool library;
    std::vector<std::string> ids;
  } cases[] = {
      {"one disk", "D, E", "E", true, {"8105"}},
      {"every disk", "D, E", "", true, {"8101", "8102", "8105"}},
      {"no disk configured", "", "", true, {}},
      {"no library", "D", "", false, {}},
  };
  for (const auto& c : cases) {
    platform::writeProfileString("config", "disk", c.disks, dir.file("config.ini"));
    if (!c.library) {
      // A data folder of its own: the library loaded from the first one stays in the process.
      fs::create_directories(dir.file("nolib"));
      fs::copy_file(dir.file("config.ini"), dir.file("nolib/config.ini"));
      ::setenv("KX_DATA_DIR", dir.file("nolib").c_str(), 1);
    }
    // Built after the settings are written, so that the disk box offers the disks of this case.
    auto dialog = Dialog(3);
    if (*c.chosen) dialog->DiskCombo()->setCurrentText(c.chosen);
    Search(*dialog);
    EXPECT_EQ(Ids(*dialog), c.ids) << c.what;
    EXPECT_EQ(dialog->Status()->text().toStdString(), "搜索完成，找到" + std::to_string(c.ids.size()) + "个匹配游戏")
        << c.what;
  }
  EXPECT_FALSE(kcore::FileStoreEntryBound(kcore::FileStoreEntry::OpenTorrent));
}

TEST_F(batch_add_dialog, StopShowsSearchEndedAndImportsNothing) {
  auto dialog = Dialog(6);
  dialog->OnStartSearch();
  EXPECT_EQ(dialog->SearchButton()->text(), QStringLiteral("停止搜索"));
  EXPECT_EQ(dialog->List()->model()->rowCount(), 0);
  // The second call is the stop. Searching() is already false when it returns, before any event is
  // processed.
  dialog->OnStartSearch();
  EXPECT_FALSE(dialog->Searching());
  QApplication::processEvents();  // an end the thread handed over before the stop is dropped
  EXPECT_EQ(dialog->Status()->text(), QStringLiteral("搜索结束"));
  EXPECT_EQ(dialog->List()->model()->rowCount(), 0);
  EXPECT_TRUE(dialog->Rows().empty());
  EXPECT_EQ(dialog->SearchButton()->text(), QStringLiteral("开始搜索"));
  // With no rows the import changes no database row and announces nothing, yet the dialog still
  // closes as accepted.
  dialog->OnImport();
  EXPECT_EQ(Field(8101, "gsvrpath"), "");
  EXPECT_TRUE(service->Inserted().empty());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Looks for a stop that deadlocks with the search thread or lets a late result through, by
// stopping one dialog's searches at 200 different moments.
TEST_F(batch_add_dialog, StopsAtRandomMomentsNeverHang) {
  auto dialog = Dialog(6);
  // Stops land anywhere from the start to a little after a whole search (sanitizer builds are
  // slower: the span is measured, never asserted).
  const auto start = std::chrono::steady_clock::now();
  // One full search gives the time scale for the pauses, so the stops are spread over a whole
  // search on slow and fast machines alike.
  Search(*dialog);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // A fixed seed repeats the same random numbers on every run, though the pauses also scale with
  // the measured span.
  std::mt19937 random(58);
  int stopped = 0, finished = 0;
  for (int i = 0; i < 200; ++i) {
    dialog->OnStartSearch();
    // About a quarter of the rounds stop at once. The others wait up to one and a half spans: a
    // span of 10000 microseconds gives pauses from 0 to 15000, so some searches end by themselves.
    const int pause = random() % 4 == 0 ? 0 : static_cast<int>(random() % (span.count() * 3 / 2 + 1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause);
    while (std::chrono::steady_clock::now() < until) QApplication::processEvents();
    // The search may have ended during the pause. Calling OnStartSearch without this check would
    // then start another one instead of stopping.
    if (dialog->Searching()) {
      dialog->OnStartSearch();
      ++stopped;
      // Gives an end that was queued before the stop its chance to arrive. It must not replace the
      // status text or fill the list.
      QApplication::processEvents();
      ASSERT_EQ(dialog->Status()->text(), QStringLiteral("搜索结束")) << i;
      ASSERT_EQ(dialog->List()->model()->rowCount(), 0) << i;
    } else {
      ++finished;
      // A search that ran to its end has the rows of 8101 and 8102, also right after a stopped
      // one.
      ASSERT_EQ(dialog->List()->model()->rowCount(), 2) << i;
    }
  }
  std::cout << "200 searches: " << stopped << " stopped, " << finished << " finished\n";
  // Guards the test itself: if every search finished first, no stop would have been tried.
  EXPECT_GT(stopped, 0);
}

// Both ways out must have ended the search by the time they return, as the checks run without
// processing further events.
TEST_F(batch_add_dialog, CloseAndEscStopTheSearchAndWait) {
  const struct {
    const char* what;
    void (*end)(CImportGames&);
  } cases[] = {
      {"Esc", [](CImportGames& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close", [](CImportGames& d) { d.close(); }},
  };
  for (const auto& c : cases) {
    auto dialog = Dialog(6);
    dialog->show();
    dialog->OnStartSearch();
    c.end(*dialog);
    EXPECT_FALSE(dialog->Searching()) << c.what;
    EXPECT_FALSE(dialog->isVisible()) << c.what;
    EXPECT_EQ(dialog->result(), QDialog::Rejected) << c.what;
    EXPECT_EQ(dialog->Status()->text(), QStringLiteral("搜索结束")) << c.what;
  }
}

TEST_F(batch_add_dialog, ProgressSweepsWhileSearching) {
  auto dialog = Dialog(3);
  int steps = 0;
  // OnTimer is called by hand while no search runs, so the real timer cannot add steps to the
  // count.
  while (dialog->Progress()->value() < 100) {
    dialog->OnTimer();
    ++steps;
  }
  // Each tick adds 2, so 50 ticks take the bar from 0 to 100. The next one wraps to 0 rather than
  // going past the maximum.
  EXPECT_EQ(steps, 50);
  dialog->OnTimer();
  EXPECT_EQ(dialog->Progress()->value(), 0);
  dialog->OnTimer();
  EXPECT_EQ(dialog->Progress()->value(), 2);
  // Destroying the dialog during a search waits for its thread.
  dialog->OnStartSearch();
  // The bar stood at 2, so the 0 shows that starting a search resets it.
  EXPECT_EQ(dialog->Progress()->value(), 0);
  dialog.reset();
}

}  // namespace
