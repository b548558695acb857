// CChangeGamePath: points one downloaded game at another folder and stores it in tGameList.
//
// Contract:
//  - The caller sets the game's current path (Windows form, "D:\mydepot\8006\") and its id
//    text, runs the dialog, and reloads its list afterwards whatever the result.
//  - PickFolder() ("..."): the folder picker starts at the current path's folder; a non-empty
//    answer, trimmed, becomes the path in its Windows form (as the drive map names it).
//  - Confirm() ("确定"), each refusal a message box ("确定", caption the program name) that
//    keeps the dialog open:
//      "游戏路径不存在：<path>" when no file or folder of that path exists (blanks around it
//        are not part of the name);
//      "路径不是游戏盘：<path>" when the trimmed path's upper-cased first character is no
//        configured game disk;
//      "路径不能是盘符根目录：<path>" when it names the disk's root folder itself (a game row
//        holding a root would later have the whole disk deleted with the game).
//    Otherwise it runs UPDATE tGameList SET gsvrpath='<path>' WHERE GID=<id> (quotes doubled,
//    no length limit, so the statement is never cut), and shows "修改游戏路径错误：<path>"
//    when not exactly one row changed or the id text is not a decimal number; in both cases
//    Path() is the trimmed path and the dialog ends with Accepted.
//  - Letters reach the file system only through the drive map of config.ini.
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>
#include <set>
#include <string>

#include <QDialog>

class QLineEdit;

class CChangeGamePath : public QDialog {
 public:
  // Runs one SQL statement; returns the number of changed rows, -1 on an error.
  using Execute = std::function<int(const std::string& sql)>;
  // Asks for a folder starting at a local folder; returns the local folder or "" (cancel).
  using FolderPicker = std::function<QString(QWidget* parent, const QString& startFolder)>;

  // execute defaults to the process-wide local game database.
  explicit CChangeGamePath(QWidget* parent = nullptr, Execute execute = {});

  void SetPath(const QString& path);
  QString Path() const { return path_; }
  void SetGameIdText(const QString& gid) { gid_ = gid; }
  void SetFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }
  QLineEdit* Edit() const { return edit_; }

  void PickFolder();
  void Confirm();

 private:
  void Refuse(const char* format);
  QLineEdit* edit_;
  QString path_;
  QString gid_;
  std::set<char16_t> disks_;
  Execute execute_;
  FolderPicker picker_;
};
