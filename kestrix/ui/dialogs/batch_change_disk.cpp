/*
 * Lets the user pick a new target disk for the selected games and hands back the drive letter. The
 * constructor fills the box from the configured disk letters, leaving out those that are not
 * mapped to a folder, and Confirm stores the chosen letter in result_ before closing the dialog as
 * accepted. No files are moved here.
 */
#include "kestrix/ui/dialogs/batch_change_disk.h"

#include <fmt/format.h>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"
#include "kestrix/download/disk/disk_space.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/ui/dialogs/download_disks.h"
#include "kestrix/ui/shell/window_fit.h"

CBatchChangeDisk::CBatchChangeDisk(QWidget* parent) : QDialog(parent), combo_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("批量修改下载盘符"));
  FitWindowOnShow(*this);
  combo_->setObjectName("combo1042");
  combo_->setMinimumWidth(220);
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setDefault(true);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("提示："), this), 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("仅修改选中资源的存放盘符，不移动资源文件"), this), 0, 1, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("目标盘符"), this), 1, 0);
  layout->addWidget(combo_, 1, 1);
  layout->addWidget(ok, 1, 2);
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });

  const std::u16string stored = Utf8ToWide(GetConfigString("config", "disk", "$", kConfigTextChars));
  const platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
  for (char16_t c : stored) {
    // The setting is scanned character by character, so "D, E$" gives D and E; separators and the
    // "$" are passed over.
    if (c == u'$' || !((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) continue;
    const char letter = static_cast<char>(c);
    // The folder and free-space lookups use the upper-case letter, while the item shows and
    // carries the letter as it was stored.
    const char upper = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    const auto folder = map.folderOf(upper);
    if (!IsMappedGameDisk(c, map) || !folder) continue;  // no folder: nothing to point the games at
    const float gb = static_cast<float>(DiskAvailableBytes(upper, map)) / (1024.0f * 1024.0f * 1024.0f);
    combo_->addItem(QString::fromStdString(fmt::format("{}(可用空间:{:.2f}GB)    {}", letter, gb, *folder)), QChar(c));
  }
  if (combo_->count() > 0) combo_->setCurrentIndex(0);
  setWindowIcon(DialogIcon());
}

void CBatchChangeDisk::Confirm() {
  // With no usable disk the box is empty and its index is -1, so the button does nothing and the
  // dialog stays open.
  if (combo_->currentIndex() < 0) return;
  result_ = combo_->currentData().toChar().unicode();
  accept();
}
