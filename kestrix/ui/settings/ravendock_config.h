// RavendockConfig: the "系统配置" dialog in which the administrator chooses the game disks,
// the download speed limit, the number of download tasks, the free space kept on each game
// disk, starting with the desktop session and whether diskless nodes are told to synchronise.
//
// Contract (settings in [config] of config.ini, platform::dataDir()):
//  - Construction fills every control:
//      disks: every letter the drive map ([drives]) maps to an existing folder, ascending,
//        each shown with its folder (game_disks.h); those in [config] disk (at most 259
//        characters, any case, any separator) ticked. Configured letters without a folder are
//        not offered (logged), so a save drops them. Any ticked letter makes the dialog
//        "configured". With no letter mapped, a hint in Chinese says how to map one
//        (NoDiskHint() shown).
//      speed: the stored value (unless 7, "not set") and 1000 x 2^k (k = 0..8), ascending and
//        without repeats; the stored value selected, else the first item.
//      tasks: the stored value (unless 100, "not set") and 1..7, likewise.
//      reserved space: "20G", "30G", "50G", "80G", "100G"; [config] diskleft (default 20)
//        selected, else the first.
//      node sync: ticked when [config] nodesync is missing or empty, else its integer != 0.
//      autostart: [config] autostart != 0.
//  - OnSave ("确定"), in this order: writes [config] disk = the disks' joined text ("D, E"),
//    also when empty; with no disk ticked shows "请配置下载盘" and stops (dialog open). Writes
//    speed, tasks, autostart, nodesync; [NET] LOCAL_PORT=9927 and SUPERNODE=9927 in
//    tarnelservice/appdata/conf/vnet.ini under the data folder; starts the restart of service
//    "VELQS" (kOldServiceName, names compare without case) in the background
//    (service_restart.h); brings the autostart entry in line
//    (autostart_entry.h). With no reserved-space choice it shows "请配置剩余磁盘空间" and stops
//    (the keys above stay written). Otherwise writes diskleft, becomes configured, shows
//    "保存成功" and ends with Accepted. Other keys and sections of both files are kept; a
//    failed write is logged and the save goes on.
//  - The close button saves (OnSave) while the dialog is not configured, so it cannot be closed
//    that way before a save succeeded; once configured it ends without saving. Esc always ends
//    without saving.
//  - Every message box has the caption "保存配置" and goes through the prompter.
//
// Thread-safety: UI thread only (other threads open it through UiInvoker).
#pragma once

#include <string>

#include <QDialog>

class CCheckComboBox;
class QCheckBox;
class QComboBox;
class QLabel;

class RavendockConfig : public QDialog {
 public:
  explicit RavendockConfig(QWidget* parent = nullptr);

  void OnSave();
  bool Configured() const { return configured_; }

  // The program the autostart entry starts (default: this running program) and the entry's
  // path (default: AutostartEntryPath()).
  void SetAutostartProgram(std::string program) { program_ = std::move(program); }
  void SetAutostartEntry(std::string entry) { entry_ = std::move(entry); }

  CCheckComboBox* Disks() const { return disks_; }
  QComboBox* Speed() const { return speed_; }
  QComboBox* Tasks() const { return tasks_; }
  QComboBox* Reserved() const { return reserved_; }
  QCheckBox* NodeSync() const { return nodeSync_; }
  QCheckBox* AutoStart() const { return autoStart_; }
  QLabel* NoDiskHint() const { return noDiskHint_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FillDisks();
  void Refuse(const QString& text);

  CCheckComboBox* disks_;
  QComboBox* speed_;
  QComboBox* tasks_;
  QComboBox* reserved_;
  QCheckBox* nodeSync_;
  QCheckBox* autoStart_;
  QLabel* noDiskHint_;
  bool configured_ = false;
  std::string program_;
  std::string entry_;
};

// Path of the transfer engine's vnet.ini the dialog writes.
std::string VnetIniPath();
