/*
 * Reads the configured drive letters into a set and draws the icon shared by the small dialogs.
 * The set folds case and duplicates, so "DD" and "d" both give a single D.
 */
#include "kestrix/ui/dialogs/download_disks.h"

#include <QPainter>
#include <QPixmap>

#include "kestrix/common/settings.h"
#include "kestrix/common/wide_text.h"

void ReadDownloadDisks(std::set<char16_t>& disks) {
  const std::u16string text = Utf8ToWide(GetConfigString("config", "disk", "$", kDownloadDisksChars));
  for (char16_t c : text) {
    if (c >= u'a' && c <= u'z') disks.insert(static_cast<char16_t>(c - u'a' + u'A'));
    else if (c >= u'A' && c <= u'Z') disks.insert(c);
  }
}

QIcon DialogIcon() {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 110, 220));
    // The sizes scale with the pixmap: at 16 pixels the corner radius is 3.2 and the letter 12
    // pixels high.
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(size * 3 / 4);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("K"));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
