/*
 * Builds the please-wait box from an icon and one line of text; without a title bar or buttons, it
 * offers nothing to click to dismiss it.
 */
#include "kestrix/ui/dialogs/del_game_tip.h"

#include <QHBoxLayout>
#include <QLabel>

#include "kestrix/ui/dialogs/download_disks.h"

CDelGameTip::CDelGameTip(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  auto* icon = new QLabel(this);
  icon->setPixmap(DialogIcon().pixmap(32, 32));
  auto* text = new QLabel(QStringLiteral("正在准备删除，请稍后..."), this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(icon);
  layout->addWidget(text);
}
