/*
 * Tells start-up whether the program folder lies directly inside a game disk's download folder,
 * and builds the text for a refusal.
 */
#include "kestrix/ui/app/depot_guard.h"

#include <filesystem>

#include "platform/folded_path.h"

bool IsInDownloadFolder(const std::string& programDir, const platform::DriveMap& drives) {
  // Trailing slashes go first: parent_path of "/a/k/" would be "/a/k", not "/a".
  std::string dir = programDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  std::string windows = drives.toWindows(parent);
  if (windows.empty()) return false;
  while (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
  // With the letter levelled, one comparison serves every drive.
  windows[0] = 'x';
  return platform::equalFoldedAZ(windows, std::string("x:\\") + kDownloadFolderName);
}

std::string DownloadFolderRefusal() {
  std::string text = "[";
  text += kDownloadFolderName;
  text += "]是游戏下载目录，其中的kestrix不能直接运行。";
  text += "\r\n否则程序不能自动更新，游戏列表也可能丢失。";
  text += "\r\n请将kestrix文件夹复制到其他目录，然后运行新目录中的kestrix.exe。";
  text += "\r\n\r\n点击[确定]后程序退出。";
  return text;
}
