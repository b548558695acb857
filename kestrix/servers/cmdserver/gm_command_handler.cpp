/*
 * Turns one command frame into calls on the task manager, the game database, the window notifier
 * and the deletion threads, and writes the answer into the caller's reply buffer. Handle picks the
 * command's method, which reads ids and flags from the frame, does the work and fills the reply. A
 * read past the end of the body throws and ends up in Handle, so the order of reads, side effects
 * and reply writing decides what an abandoned request leaves behind. Database, notifier and
 * deletion threads may be null; the task control may not.
 */
#include "kestrix/servers/cmdserver/gm_command_handler.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <stdexcept>

#include "include/msg/publicmsg.pb.h"
#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/net/package_reader.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/task/disk_choice.h"
#include "kestrix/servers/cmdserver/gm_protocol.h"
#include "kestrix/servers/cmdserver/gm_reply.h"

namespace kestrix {
namespace {

// The limit of 1 on the descending order leaves just the newest update time, so Burypoint looks at
// the front row alone.
constexpr const char* kLastUpdateSql =
    "select GID,gupdatetime from tGameList where gsize > 0 and idcver > 0 order by gupdatetime desc limit 1";

// A signed count, none when negative, that must fit the bytes left for items of `itemSize`.
size_t ReadCount(PackageReader& reader, size_t itemSize) {
  // The cast makes 0xFFFFFFFF read as -1, which counts as none instead of as four billion items.
  const int32_t n = int32_t(reader.ReadU32());
  if (n <= 0) return 0;
  // Dividing the bytes left avoids a product that could wrap. With 11 bytes left and 4-byte items
  // only 2 fit, so a count of 3 throws before ReadIds reserves memory for it.
  if (size_t(n) > reader.remaining() / itemSize) throw std::out_of_range("packageex out of range");
  return size_t(n);
}

std::vector<uint32_t> ReadIds(PackageReader& reader) {
  const size_t n = ReadCount(reader, 4);
  std::vector<uint32_t> ids;
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) ids.push_back(reader.ReadU32());
  return ids;
}

std::string Joined(const std::vector<uint32_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }
std::string Joined(const std::set<uint32_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

void IdListReply(uint32_t command, const std::vector<uint32_t>& ids, std::vector<uint8_t>& reply) {
  // Sized exactly: three ids need 40 + 4 + 12 = 56 bytes, and the last push ends at the buffer's
  // end.
  CPkgHelper w = StartGmReply(reply, kGmHeaderSize + 4 + 4 * ids.size(), command);
  w.PushU32(uint32_t(ids.size()));
  for (uint32_t id : ids) w.PushU32(id);
}

}  // namespace

GmCommandHandler::GmCommandHandler(Parts parts) : parts_(std::move(parts)) {
  // The default asks for the setting each time CheckedDisk needs it instead of fixing the set
  // here.
  if (!parts_.gameDisks)
    parts_.gameDisks = [] { return kcore::DiskSetFromText(Utf8ToWide(GetConfigString("config", "disk", "$"))); };
}

void GmCommandHandler::Handle(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply) {
  const uint32_t command = GmCommandOf(frame);
  // The two empty handlers must stay ahead of the std::exception one, since their types derive
  // from it; behind it they would never be reached and each short body would be logged.
  try {
    switch (command) {
      case GM_CMD_ADD_TASKS: AddTasks(frame, length, reply); break;
      case GM_CMD_GET_TASK_IDS: TaskIds(command, reply); break;
      case GM_CMD_GET_TASK_INFO:
      case GM_CMD_GET_TASK_INFO2: TaskInfo(command, frame, length, reply); break;
      case GM_CMD_GET_BURYPOINT: Burypoint(command, reply); break;
      case GM_CMD_DELETE_GAMES: DeleteGames(frame, length, reply); break;
      case GM_CMD_GET_GAME_INFO: GameInfo(command, reply); break;
      default: break;
    }
  } catch (const std::out_of_range&) {
    // A body too short for its command: the request is dropped.
  } catch (const std::overflow_error&) {
  } catch (const std::exception& e) {
    kxlog()->warn("gm request abandoned,cmd={},err={}", command, e.what());
  }
}

char16_t GmCommandHandler::CheckedDisk(uint32_t word) {
  // The range test comes before the narrowing cast: 0x10044 cut to 16 bits would pass as 'D'. A
  // lower-case 'd' (100) becomes 'D' (68), as the configured set holds upper-case letters.
  if (word == 0 || word > 0x7F) return 0;
  char16_t letter = char16_t(word);
  if (letter >= u'a' && letter <= u'z') letter = char16_t(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z') return 0;
  if (!parts_.gameDisks().count(letter)) {
    kxlog()->warn("gm add tasks,disk {} is no game disk,use the configured disks", char(letter));
    return 0;
  }
  return letter;
}

void GmCommandHandler::AddTasks(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply) {
  PackageReader reader(frame, length);
  const std::vector<uint32_t> list = ReadIds(reader);
  // The set drops repeats: a request for 7, 7, 9 asks the task manager for 7 and 9 once each.
  const std::set<uint32_t> ids(list.begin(), list.end());
  uint32_t word = 0;
  try {
    word = reader.ReadU32();
  } catch (const std::out_of_range&) {
    word = 0;  // older senders leave the disk out
  }
  const char16_t disk = CheckedDisk(word);
  std::set<uint32_t> queued;
  parts_.tasks->AddTasks(ids, queued, false, disk);
  // Status 5 goes to the games reported in `queued`, not to every id asked for, and the row
  // changes before the notice goes out.
  for (uint32_t id : queued) {
    if (parts_.db) parts_.db->UpdateGameStatus(id, 5);
    if (parts_.notifier) parts_.notifier->PostGameStatusChanged(id, 5);
  }
  StartGmReply(reply, kGmHeaderSize, GM_CMD_ADD_TASKS);
}

void GmCommandHandler::TaskIds(uint32_t command, std::vector<uint8_t>& reply) {
  std::vector<kcore::TaskProgress> tasks;
  parts_.tasks->GetTaskProgressList(tasks);
  std::vector<uint32_t> ids;
  ids.reserve(tasks.size());
  for (const auto& t : tasks) ids.push_back(t.gameId);
  IdListReply(command, ids, reply);
}

void GmCommandHandler::TaskInfo(uint32_t command, const uint8_t* frame, size_t length, std::vector<uint8_t>& reply) {
  std::vector<kcore::TaskProgress> tasks;
  parts_.tasks->GetTaskProgressList(tasks);
  // Points into `tasks`, which must stay unchanged until the last record is written.
  std::map<uint32_t, const kcore::TaskProgress*> byId;
  for (const auto& t : tasks) byId.emplace(t.gameId, &t);
  PackageReader reader(frame, length);
  std::vector<const kcore::TaskProgress*> matched;
  // Records follow the order of the request: an id without a task is left out, and one asked for
  // twice gets two records. A short body throws here, before the reply is touched.
  for (uint32_t id : ReadIds(reader)) {
    auto it = byId.find(id);
    if (it != byId.end()) matched.push_back(it->second);
  }
  CPkgHelper w = StartGmReply(reply, kGmHeaderSize + 4 + kGmTaskRecordReserve * matched.size(), command);
  w.PushU32(uint32_t(matched.size()));
  for (const auto* t : matched) PushGmTaskRecord(w, *t);
  // Shrinking keeps the storage the writer points at. Two tasks with 10-unit names reserve 40 + 4
  // + 2 * 1248 = 2540 bytes and write 44 + 2 * 70 = 184.
  reply.resize(w.length());
}

void GmCommandHandler::Burypoint(uint32_t command, std::vector<uint8_t>& reply) {
  vyr_msg::trovgamemgr::publicmsg::mg_burypoint_rsp message;
  message.set_limit(std::to_string(uint32_t(GetConfigInt("config", "speed", 0) * 1024u)));
  try {
    std::vector<std::shared_ptr<DbRow>> rows;
    // Without a database or a matching row the update time stays unset and the reply still goes
    // out; an exception returns before the reply buffer is touched.
    if (parts_.db && parts_.db->Query(kLastUpdateSql, rows) > 0 && !rows.empty())
      message.set_lastutime(std::to_string(uint32_t(rows.front()->at("gupdatetime").Cast<int>())));
  } catch (const std::exception& e) {
    kxlog()->warn("{}", e.what());
    return;
  }
  const size_t size = message.ByteSizeLong();
  CPkgHelper w = StartGmReply(reply, kGmHeaderSize + 4 + size, command);
  w.PushU32(uint32_t(size));
  uint8_t* body = w.PushBlock(size, "push pointer, size overflow.");
  if (!message.SerializeToArray(body, int(size))) {
    // The block already counts in the length word, so that is set back to 44; otherwise
    // SendableGmReply would see a length beyond the buffer and drop the frame.
    reply.resize(kGmHeaderSize + 4);
    platform::storeU32(reply.data() + kGmOffLength, uint32_t(reply.size()));
  }
}

void GmCommandHandler::DeleteGames(const uint8_t* frame, size_t length, std::vector<uint8_t>& reply) {
  // The bare header goes out when no game can be released.
  reply.assign(kGmHeaderSize + 4, 0);
  // The declared length stays 40 until a word is pushed, so a return before PushU32 sends the
  // header alone although the buffer holds 44 bytes.
  CPkgHelper w(reply.data(), reply.size(), GM_CMD_DELETE_GAMES, kGmVersion);
  w.setMagic(kGmMagic, 0);
  PackageReader reader(frame, length);
  const std::vector<uint32_t> list = ReadIds(reader);
  const std::set<uint32_t> ids(list.begin(), list.end());
  kxlog()->info("recv delete game req,gids={}", Joined(list));
  // Required, unlike command 1's disk word: a frame ending after the ids throws here, before any
  // game is touched.
  const bool withFolders = reader.ReadU32() != 0;

  std::set<uint32_t> toDelete;
  // A game that a running thread still holds is left out, so no second thread is put on the same
  // folder.
  for (uint32_t id : ids) {
    if (parts_.threads && parts_.threads->Holds(id)) {
      kxlog()->info("game(gid={}) is delete in other,ignore", id);
      continue;
    }
    toDelete.insert(id);
  }
  if (toDelete.empty()) {
    kxlog()->info("no game need del,req gids={}", Joined(list));
    w.PushU32(0);
    return;
  }
  kxlog()->info("delete games,the game gids={}", Joined(toDelete));
  std::set<uint32_t> released;
  parts_.tasks->DeleteTasks(toDelete, released);
  if (released.empty()) return;
  std::string message;
  // A message counts as a failure even when the call returns true; either way it is only logged
  // and the deletion goes on.
  if (!parts_.tasks->DeleteEngineFolders(released, message) || !message.empty()) kxlog()->error("{}", message);

  LocalGameDb* db = parts_.db.get();
  if (withFolders) {
    std::vector<LocalGameRecord> rows;
    // The paths are read before the rows are reset, so the thread gets them as they stood.
    if (db) db->GetLocalGamesById(released, rows);
    if (db) db->ResetGamesInDb(released, 7, 1, false);
    std::vector<GameFolderEntry> folders;
    std::set<uint32_t> without;
    // A game with no row or an empty path has no folder to delete and is reset at once through
    // `without`; the others get the same reset (0, 0, true) from the deletion thread after its
    // folder work.
    for (uint32_t id : released) {
      const LocalGameRecord* found = nullptr;
      for (const auto& r : rows)
        if (r.gid == id && !r.gsvrpath.empty()) {
          found = &r;
          break;
        }
      if (found)
        folders.push_back({id, found->gsvrpath});
      else
        without.insert(id);
    }
    if (!folders.empty()) {
      if (parts_.threads && parts_.threads->Start(std::move(folders)))
        kxlog()->info("begin delete game path in thread");
      else
        kxlog()->info("delete game path in thread fail");
    }
    if (db && !without.empty()) db->ResetGamesInDb(without, 0, 0, true);
  } else if (db) {
    db->ResetGamesInDb(released, 0, 0, true);
  }
  if (parts_.notifier) parts_.notifier->PostAllGamesReload();
  kxlog()->info("delete game ok");
  w.PushU32(0);
}

void GmCommandHandler::GameInfo(uint32_t command, std::vector<uint8_t>& reply) {
  std::vector<LocalGameRecord> games;
  // A missing database or a failed read answers with a count of 0 instead of no reply; clear()
  // drops rows a failed read may have left.
  if (!parts_.db || !parts_.db->GetLocalGames(games, false)) games.clear();
  std::vector<uint32_t> ids;
  ids.reserve(games.size());
  for (const auto& g : games) ids.push_back(g.gid);
  IdListReply(command, ids, reply);
}

}  // namespace kestrix
