// CBatchChangeDisk: asks for the drive letter stored for the selected downloaded games
// ("批量修改下载盘符"; the files are not moved).
//
// Contract:
//  - On construction it reads [config] disk (default "$", at most 259 characters) and, for
//    each character that is a letter A-Z or a-z and that [drives] maps to a folder
//    (game_disks.h), in the stored order and case, adds the item "<c>(可用空间:<x.xx>GB)
//    <folder>" with the bytes available to this user on that disk / 1024^3 (single precision;
//    0.00 when the query fails); the item's data is the character as stored. A letter stored
//    twice gives two items; a letter without a folder none. Item 0 is selected when there is
//    one.
//  - Confirm() ("确定"): with no item selected nothing happens and the dialog stays;
//    otherwise Result() is the selected item's character and the dialog ends with Accepted.
//
// Thread-safety: UI thread only.
#pragma once

#include <QDialog>

class QComboBox;

class CBatchChangeDisk : public QDialog {
 public:
  explicit CBatchChangeDisk(QWidget* parent = nullptr);

  char16_t Result() const { return result_; }
  QComboBox* Combo() const { return combo_; }
  void Confirm();

 private:
  QComboBox* combo_;
  char16_t result_ = 0;
};
