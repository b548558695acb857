// DiskChoose: asks for the drive the chosen games are downloaded to.
//
// Contract:
//  - On construction it lists, when at least one game disk is configured (download_disks.h),
//    "自动" and then for each configured letter that [drives] maps to a folder (game_disks.h),
//    in ascending order, "<L>(可用空间:<x.xx>GB)    <folder>" with the disk's total free bytes
//    / 1024^3 (0.00 when the query fails), and selects "自动". Configured letters without a
//    folder are not offered. With no configured disk the list stays empty and nothing is
//    selected.
//  - Confirm() ("确定"): Result() becomes 0 when the box's text is "自动", otherwise its first
//    character (0 for an empty text); the dialog ends with Accepted. Esc ends it with Rejected
//    and the caller ignores Result().
//
// Thread-safety: UI thread only.
#pragma once

#include <QDialog>

class QComboBox;

class DiskChoose : public QDialog {
 public:
  explicit DiskChoose(QWidget* parent = nullptr);

  char16_t Result() const { return result_; }
  QComboBox* Combo() const { return combo_; }
  void Confirm();

 private:
  QComboBox* combo_;
  char16_t result_ = 0;
};
