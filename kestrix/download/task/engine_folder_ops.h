// The engine-folder helpers that the pages and the command server call without a task object:
// stop or restart, delete, import a game's engine folder. Each creates its own interface
// ("corvaneadm.exe") on the calling thread and releases it before it returns; the FolderId is
// the game id in decimal.
//
// Contract:
//  - No interface: "重启kestrix服务" goes to TaskMessageLog, the result is false (message empty).
//  - StartStopEngineFolder(gid, restart, message): RestartFolder or StopFolder; 0 -> true.
//    Otherwise message = "[gid:name]:  重启folder失败(code))" / "...停止folder失败(code))" when the
//    manager has a task of the game (its name from the task-name lookup), else
//    "[gid] 重启folder失败(code))"; false.
//  - DeleteEngineFolders(gids, message): RemoveFolder for each; each failure appends
//    "[gid:name]:  删除任务(code))" or "[gid]:  删除任务(code))" to message; true. Without an
//    interface (besides the restart request above) message = "engine folders of G1,G2 not
//    deleted: no engine interface (code)", false: its callers log message as the error.
//  - ImportEngineFolder(gid, folder, message): folder in drive form, translated through the
//    DriveMap of config.ini (or the one given) for the engine; tracker host [TRACK] swarmeltrack
//    (default: the build's default tracker host); RemoveFolder, then ImportFolder; 0 -> true;
//    otherwise message "导入任务[folder]失败(code)" and false. A folder the map cannot translate
//    fails with the translation's code (123 or 3) before the engine is asked.
//  - RemoveGameEngineFolder(engine, gid): RemoveFolder on the given interface, or on one of
//    its own (created and released here) when engine is null. Returns the engine's result
//    (the interface creation's code when none could be made).
//  - SetTaskNameLookup installs how the helpers find the name of the manager's task of a game
//    (the download manager installs it; none: no task is known).
// Every engine call passes the worker gate first (thread_ex.h).
//
// Thread-safety: safe from any thread; the lookup is installed before threads use it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/drive_map.h"
#include "swarmelapi/swarmelapi.h"

namespace kcore {

inline constexpr const char16_t* kEngineClientName = u"corvaneadm.exe";

using TaskNameLookup = std::function<std::optional<std::u16string>(uint32_t gameId)>;
void SetTaskNameLookup(TaskNameLookup lookup);

// The tracker host of engine folders: [TRACK] swarmeltrack of config.ini, else the build's.
std::string TrackerHost();

bool StartStopEngineFolder(uint32_t gameId, bool restart, std::string& message);
bool DeleteEngineFolders(const std::set<uint32_t>& gameIds, std::string& message);
bool ImportEngineFolder(uint32_t gameId, const std::u16string& folder, std::string& message,
                        const platform::DriveMap* map = nullptr);
int RemoveGameEngineFolder(corvane_interface* engine, uint32_t gameId);

}  // namespace kcore
