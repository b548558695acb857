/*
 * Offers the disks that are both mapped and configured, led by an automatic entry, and turns the
 * box's text into a drive letter. The list is filled once, in the constructor, so the free space
 * is not refreshed while the dialog is open. Confirm reads text rather than an index, so each disk
 * item has to begin with its letter.
 */
#include "kestrix/ui/dialogs/disk_choose.h"

#include <set>

#include <fmt/format.h>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "kestrix/common/settings.h"
#include "kestrix/download/disk/disk_space.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/ui/dialogs/download_disks.h"
#include "kestrix/ui/shell/window_fit.h"

namespace {
const QString kAutomatic = QStringLiteral("自动");
}

DiskChoose::DiskChoose(QWidget* parent) : QDialog(parent), combo_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Dialog"));
  FitWindowOnShow(*this);
  setWindowIcon(DialogIcon());
  combo_->setEditable(true);
  combo_->setObjectName("combo1006");
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName("button1011");
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("下载盘符"), this), 0, 0);
  layout->addWidget(combo_, 0, 1);
  layout->addWidget(ok, 0, 2);
  layout->addWidget(new QLabel(QStringLiteral("提示：可选游戏盘在系统配置中设置"), this), 1, 0, 1, 3);
  combo_->setMinimumWidth(220);
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });

  std::set<char16_t> disks;
  ReadDownloadDisks(disks);
  // With an empty text, Confirm answers 0 here too.
  if (disks.empty()) {
    combo_->setCurrentIndex(-1);
    combo_->setEditText(QString());
    return;
  }
  const platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
  combo_->addItem(kAutomatic);
  for (const GameDisk& disk : MappedGameDisks(map)) {
    // The mapped disks set the order, so "E,D,Z" lists D, then E, and no Z.
    if (!disks.count(static_cast<char16_t>(disk.letter))) continue;
    const double gb = static_cast<double>(DiskTotalFreeBytes(disk.letter, map)) / (1024.0 * 1024.0 * 1024.0);
    combo_->addItem(QString::fromStdString(fmt::format("{}(可用空间:{:.2f}GB)    {}", disk.letter, gb, disk.folder)));
  }
  combo_->setCurrentIndex(0);
}

void DiskChoose::Confirm() {
  const QString text = combo_->currentText();
  // Tested before the first character is taken, which would otherwise be returned as a drive. A
  // typed "d" stays lower-case.
  if (text.compare(kAutomatic, Qt::CaseInsensitive) == 0)
    result_ = 0;
  else
    result_ = text.isEmpty() ? 0 : static_cast<char16_t>(text.at(0).unicode());
  accept();
}
