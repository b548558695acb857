// The scripted engine: status and progress scripts, the folder store's rules, scripted results,
// blocked calls and the call log.
#include "testing/fake-engine/fake_engine.h"

#include <gtest/gtest.h>

#include <thread>

using fakes::EngineOp;
using fakes::FakeEngine;
using fakes::FakeFolder;
using fakes::GameFolderId;
using fakes::PackStatus;

namespace {

// Repeats b over the whole id, so a test can recognise a content id by one byte, as the progress
// test does with bytes[0].
corvane_id contentOf(uint8_t b) {
  corvane_id id{};
  for (auto& x : id.bytes) x = b;
  return id;
}

// word is the whole packed status word from PackStatus, not just the status byte.
FakeFolder folder(uint32_t gid, uint8_t content, std::u16string root, uint32_t word) {
  FakeFolder f;
  f.folderId = GameFolderId(gid);
  f.contentId = contentOf(content);
  f.root = std::move(root);
  f.statusWord = word;
  return f;
}

// user carries the address of a vector of strings. Each selected folder adds one "id/status" text
// such as "2/12", so comparing the vector checks the selection, the status and the order of the
// callbacks together.
void countFolder(CFolderInfo* info, uint64_t user) {
  reinterpret_cast<std::vector<std::string>*>(user)->push_back(fakes::FolderIdText(*info->GetFolderId()) + "/" +
                                                                std::to_string(info->GetStatus()));
}

}  // namespace

TEST(FakeEngine, StatusScriptReadsBackPackedWords) {
  FakeEngine engine;
  const corvane_id id = GameFolderId(8006);
  engine.RegisterTorrentString(u"8006-1-aa", id, contentOf(0xAA), 1000);
  // The arguments of PackStatus fill the word from its lowest byte upwards, and the comparing mode
  // is 0 when left out.
  const std::vector<uint32_t> script = {PackStatus(0, 0, 3), PackStatus(1, 0, 3), PackStatus(2, 0, 3),
                                        PackStatus(3, 0, 3, 9), PackStatus(4, 0, 3, 9)};
  engine.ScriptStatus(id, script);
  corvane_id added{};
  ASSERT_EQ(engine.AddFolderFromTorrentString(u"8006-1-aa", u"", u"/srv/d/game8006/", u"", 3, &added), 0);
  EXPECT_EQ(fakes::FolderIdText(added), "8006");

  uint32_t word = 0;
  // Each status read takes the next word of the script, so five reads use it up.
  for (uint32_t expected : script) {
    ASSERT_EQ(engine.GetFolderStatus(&id, &word), 0);
    EXPECT_EQ(word, expected);
  }
  // Status 4 is in the lowest byte, 0 in the next, priority 3 in the third and mode 9 in the top
  // byte.
  EXPECT_EQ(word, 0x09030004u);
  ASSERT_EQ(engine.GetFolderStatus(&id, &word), 0);
  EXPECT_EQ(word, 0x09030004u) << "the last word stays";
  // Stopping sets bit 8 in the status byte, so the completed status 4 reads as 4 + 8 = 12 until
  // RestartFolder clears it.
  ASSERT_EQ(engine.StopFolder(&id), 0);
  ASSERT_EQ(engine.GetFolderStatus(&id, &word), 0);
  EXPECT_EQ(word & 0xFF, 12u) << "suspended completed folder";
  ASSERT_EQ(engine.RestartFolder(&id), 0);
  ASSERT_EQ(engine.GetFolderStatus(&id, &word), 0);
  // The mask 0xF still covers the suspended bit, so a folder left at 12 would fail here.
  EXPECT_EQ(word & 0xF, 4u);

  const corvane_id unknown = GameFolderId(1);
  // An unknown folder is error 2 for a status read and a restart, while stopping one counts as
  // success.
  EXPECT_EQ(engine.GetFolderStatus(&unknown, &word), 2);
  EXPECT_EQ(engine.RestartFolder(&unknown), 2);
  EXPECT_EQ(engine.StopFolder(&unknown), 0);
}

TEST(FakeEngine, AddFromTorrentStringRemovesEveryFolderAnyKeySelects) {
  FakeEngine engine;
  engine.AddFolder(folder(8006, 0x01, u"/srv/d/old8006/", PackStatus(4)));  // same FolderId
  engine.AddFolder(folder(7001, 0x02, u"/SRV/D/Game8006/", PackStatus(4)));  // same root, other case
  engine.AddFolder(folder(7002, 0xAA, u"/srv/d/elsewhere/", PackStatus(4)));  // same ContentId
  engine.AddFolder(folder(7003, 0x03, u"/srv/d/other/", PackStatus(4)));
  engine.RegisterTorrentString(u"8006-1-aa", GameFolderId(8006), contentOf(0xAA));
  // Read after the four setup folders are in, so the later comparison sees only the changes made
  // by the add calls.
  const uint32_t changes = engine.ChangeCounter();

  corvane_id out{};
  // This string was never registered, which gives 123.
  EXPECT_EQ(engine.AddFolderFromTorrentString(u"8006-2-bb", u"", u"/srv/d/game8006/", u"", 1, &out), 123);
  ASSERT_EQ(engine.AddFolderFromTorrentString(u"8006-1-aa", u"", u"/srv/d/game8006/", u"", 1, &out), 0);
  // Three of the four folders share a key with the new one and go: 8006 by folder id, 7001 by
  // root, 7002 by content id. 7003 and the new folder make two.
  EXPECT_EQ(engine.FolderCount(), 2u);
  EXPECT_TRUE(engine.HasFolder(GameFolderId(7003)));
  EXPECT_EQ(engine.Folder(GameFolderId(8006)).root, u"/srv/d/game8006/");
  // The new folder starts at status 0 and takes its priority from the fifth argument of the add
  // call.
  EXPECT_EQ(engine.Folder(GameFolderId(8006)).statusWord, PackStatus(0, 0, 1));
  EXPECT_GT(engine.ChangeCounter(), changes);

  EXPECT_EQ(engine.RemoveFolder(&out), 0);
  EXPECT_EQ(engine.RemoveFolder(&out), 0) << "nothing matched is no error";
  EXPECT_EQ(engine.FolderCount(), 1u);
}

TEST(FakeEngine, EnumFoldersLeavesOutCompletedUnlessAllAreAsked) {
  FakeEngine engine;
  std::vector<std::string> seen;
  corvane_bstr list = nullptr;
  // An empty table is a success with a null list, and freeing that null list succeeds too.
  ASSERT_EQ(engine.EnumFolders(0, &list, countFolder, reinterpret_cast<uint64_t>(&seen)), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(engine.FreeFolderList(list), 0);

  engine.AddFolder(folder(1, 1, u"/a/", PackStatus(4, 0, 3)));
  ASSERT_EQ(engine.EnumFolders(0, &list, countFolder, reinterpret_cast<uint64_t>(&seen)), 0);
  EXPECT_EQ(list, nullptr) << "folders present, none selected";

  // Status 12 is completed but suspended. Only a status byte of exactly 4 is left out, so this
  // folder is listed even when not all are asked for.
  engine.AddFolder(folder(2, 2, u"/b/", PackStatus(12)));
  engine.AddFolder(folder(3, 3, u"/c/", PackStatus(2)));
  ASSERT_EQ(engine.EnumFolders(0, &list, countFolder, reinterpret_cast<uint64_t>(&seen)), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"2/12", "3/2"}));
  EXPECT_EQ(engine.FreeFolderList(list), 0);
  seen.clear();
  ASSERT_EQ(engine.EnumFolders(1, &list, countFolder, reinterpret_cast<uint64_t>(&seen)), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"1/4", "2/12", "3/2"}));
  EXPECT_EQ(engine.FreeFolderList(list), 0);
  // list still holds the old pointer value after the free, and the engine has to recognise it as
  // no longer handed out.
  EXPECT_EQ(engine.FreeFolderList(list), 87) << "a list freed twice";

  CFolderInfo* info = nullptr;
  const corvane_id two = GameFolderId(2);
  ASSERT_EQ(engine.GetFolderInfo(&two, &info), 0);
  // The status byte 12 splits into base status 4 and the suspended bit 8.
  EXPECT_EQ(info->GetBaseStatus(), 4u);
  EXPECT_TRUE(info->IsSuspended());
  EXPECT_FALSE(info->IsError());
  EXPECT_EQ(std::u16string(info->GetFolderRoot()), u"/b/");
  info->Release();
}

TEST(FakeEngine, ProgressScriptFollowsTheContentId) {
  FakeEngine engine;
  engine.AddFolder(folder(8006, 0xAA, u"/a/", PackStatus(0)));
  corvane_download_progress a{}, b{};
  a.bytes_transferred = 10;
  b.bytes_transferred = 20;
  b.download_rate = 5;
  // The script is set by folder id but read by content id, so the engine has to find the folder
  // through its content id.
  engine.ScriptProgress(GameFolderId(8006), {a, b});
  corvane_download_progress p{};
  p.content_id = contentOf(0xAA);
  // Two entries serve three reads: 10, 20, then 20 again because the last entry repeats.
  for (uint64_t expected : {10u, 20u, 20u}) {
    ASSERT_EQ(engine.GetDownloadProgress(&p), 0);
    EXPECT_EQ(p.bytes_transferred, expected);
    // The content id is the caller's input in the same record, so filling in the progress must not
    // overwrite it with the zeros of the scripted one.
    EXPECT_EQ(p.content_id.bytes[0], 0xAA);
  }
  p.content_id = contentOf(0xBB);
  EXPECT_EQ(engine.GetDownloadProgress(&p), 2);
}

TEST(FakeEngine, ScriptedResultsHooksBlocksAndCallLog) {
  FakeEngine engine;
  const corvane_id id = GameFolderId(8006);
  engine.AddFolder(folder(8006, 0xAA, u"/a/", PackStatus(1)));
  uint32_t word = 0;
  // Queued results are used up in order, one a call. The third call finds the queue empty and does
  // the real work.
  engine.QueueResults(EngineOp::GetFolderStatus, {21, -2147023174});
  EXPECT_EQ(engine.GetFolderStatus(&id, &word), 21);
  EXPECT_EQ(engine.GetFolderStatus(&id, &word), -2147023174);
  EXPECT_EQ(engine.GetFolderStatus(&id, &word), 0);
  engine.SetResult(EngineOp::GetLastChange, 21);
  EXPECT_EQ(engine.GetLastChange(&word), 21);
  engine.ClearResult(EngineOp::GetLastChange);
  EXPECT_EQ(engine.GetLastChange(&word), 0);

  void* seenProgress = nullptr;
  // The hook sees the call's arguments, and the value it returns becomes the call's result.
  engine.OnCall(EngineOp::CreateUpdateInformation, [&](const fakes::EngineCall& call) {
    seenProgress = call.progress;
    return call.folder == "8006" ? 5023 : 0;
  });
  // The address of word only serves as a recognisable pointer value, which shows that the progress
  // argument reaches the hook unchanged.
  auto* block = reinterpret_cast<fs_progress*>(&word);
  EXPECT_EQ(engine.CreateUpdateInformation(&id, 1, block), 5023);
  EXPECT_EQ(seenProgress, static_cast<void*>(block));

  // The block is set before the thread starts, or the call could finish before there is anything
  // to hold it.
  engine.BlockNext(EngineOp::RemoveFolder);
  std::thread caller([&] { EXPECT_EQ(engine.RemoveFolder(&id), 0); });
  ASSERT_TRUE(engine.WaitBlocked(EngineOp::RemoveFolder, 5000));
  EXPECT_TRUE(engine.HasFolder(id)) << "the blocked call has not acted yet";
  engine.Unblock(EngineOp::RemoveFolder);
  // Joining first makes sure the removal has finished before the folder is looked up.
  caller.join();
  EXPECT_FALSE(engine.HasFolder(id));
  EXPECT_EQ(engine.RemoveFolder(&id), 0) << "the block was for one call";

  // Calls answered by a queued result, a fixed result or a hook are logged like the others. The
  // setup through AddFolder and the HasFolder checks leave no entry.
  EXPECT_EQ(engine.Calls(), (std::vector<std::string>{
                                "GetFolderStatus 8006", "GetFolderStatus 8006", "GetFolderStatus 8006",
                                "GetLastChange", "GetLastChange", "CreateUpdateInformation 8006",
                                "RemoveFolder 8006", "RemoveFolder 8006"}));
  EXPECT_EQ(engine.CallCount(EngineOp::RemoveFolder), 2u);
}

TEST(FakeEngine, ConnectionLimitsReachTheConnectionRecord) {
  FakeEngine engine;
  corvane_connection_information info{};
  info.max_receive_connection_limit = 100;
  engine.SetConnectionInformation(info);
  // The third argument is the receive rate and the fourth the send rate. Their different values
  // would show a swap.
  ASSERT_EQ(engine.SetConnectionLimit(100, 200, 2097152, 1048576), 0);
  corvane_transfer_statistics stats{};
  ASSERT_EQ(engine.GetTransferStatistics(&stats), 0);
  EXPECT_EQ(stats.max_receive_rate_limit, 2097152u);
  EXPECT_EQ(stats.max_send_rate_limit, 1048576u);
  ASSERT_EQ(engine.GetConnectionInformation(&info), 0);
  EXPECT_EQ(info.max_receive_connection_limit, 100u);
}
