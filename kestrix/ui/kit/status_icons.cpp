/*
 * Draws one round icon per game status and keeps the set for the life of the program. The first
 * call of GameStatusIcon runs Draw over kLooks, a table of disc colour and glyph whose position is
 * the icon index; later calls only pick from the finished array. Reordering the looks therefore
 * changes which icon an index gives.
 */
#include "kestrix/ui/kit/status_icons.h"

#include <array>

#include <QPainter>
#include <QPixmap>

namespace {

struct Look {
  QColor fill;
  char glyph;  // drawn in white over the disc
};

// Not downloaded, downloaded, downloading, update pending, deleted, waiting, paused,
// deleting, unknown.
const std::array<Look, kStatusIconCount> kLooks{{
    {QColor(150, 150, 150), '-'},
    {QColor(40, 160, 60), 'v'},
    {QColor(30, 110, 220), 'd'},
    {QColor(240, 150, 20), 'u'},
    {QColor(120, 40, 40), 'x'},
    {QColor(20, 170, 190), 'w'},
    {QColor(220, 190, 20), 'p'},
    {QColor(210, 40, 40), 'x'},
    {QColor(200, 200, 200), '?'},
}};

QIcon Draw(const Look& look) {
  QPixmap pixmap(kStatusIconSize, kStatusIconSize);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.fill);
  // The disc spans 1 to 19 on both axes, which leaves a pixel of margin for the antialiased edge.
  p.drawEllipse(QRectF(1, 1, kStatusIconSize - 2, kStatusIconSize - 2));
  p.setPen(QPen(Qt::white, 2));
  const QRectF box(6, 6, 8, 8);
  // The glyphs with a case of their own are strokes at fixed coordinates for a 20-pixel icon, so
  // they do not scale with kStatusIconSize. Any other, such as '?', is drawn as a character.
  switch (look.glyph) {
    case 'v': p.drawPolyline(QPolygonF{{5.5, 10.0}, {8.5, 13.0}, {14.5, 7.0}}); break;
    case 'd': p.drawLine(QPointF(10, 5), QPointF(10, 14)); p.drawPolyline(QPolygonF{{6.5, 10.5}, {10, 14}, {13.5, 10.5}}); break;
    case 'u': p.drawLine(QPointF(10, 15), QPointF(10, 6)); p.drawPolyline(QPolygonF{{6.5, 9.5}, {10, 6}, {13.5, 9.5}}); break;
    case 'x': p.drawLine(box.topLeft(), box.bottomRight()); p.drawLine(box.topRight(), box.bottomLeft()); break;
    case 'w': p.drawLine(QPointF(10, 5.5), QPointF(10, 10)); p.drawLine(QPointF(10, 10), QPointF(13.5, 12)); break;
    case 'p': p.drawLine(QPointF(8, 6), QPointF(8, 14)); p.drawLine(QPointF(12, 6), QPointF(12, 14)); break;
    case '-': p.drawLine(QPointF(6, 10), QPointF(14, 10)); break;
    default: {
      QFont f = p.font();
      f.setPixelSize(13);
      f.setBold(true);
      p.setFont(f);
      p.drawText(QRectF(0, 0, kStatusIconSize, kStatusIconSize), Qt::AlignCenter, QString(QChar(look.glyph)));
    }
  }
  return QIcon(pixmap);
}

}  // namespace

QIcon GameStatusIcon(int index) {
  static const std::array<QIcon, kStatusIconCount> icons = [] {
    std::array<QIcon, kStatusIconCount> out;
    for (int i = 0; i < kStatusIconCount; ++i) out[i] = Draw(kLooks[i]);
    return out;
  }();
  // The last icon doubles as the fallback, so -1 and 9 both give index 8.
  return icons[(index >= 0 && index < kStatusIconCount) ? index : kStatusIconCount - 1];
}
