/*
 * Draws a window's tab pages, and then the window itself, into PNG files through QWidget::grab,
 * which also renders widgets that are not on screen. The selected page is drawn as it stands; the
 * others are first given the tab area's size. The first picture that fails ends the run, and the
 * result text is either the page count or an ERROR message.
 */
#include "kestrix/ui/doors/page_shots.h"

#include <filesystem>

#include <QLayout>
#include <QPixmap>
#include <QStackedWidget>
#include <QString>
#include <QTabWidget>
#include <QWidget>

namespace {

bool save(QWidget& widget, const std::string& file) {
  return widget.grab().save(QString::fromStdString(file), "PNG");
}

}  // namespace

std::string WritePageShots(QWidget& window, const std::string& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return "ERROR no folder " + folder;
  auto* tabs = window.findChild<QTabWidget*>();
  if (!tabs) return "ERROR no tab control";
  // A hidden window has never laid out its tab area; it is drawn at its own size then.
  if (!window.isVisible()) {
    window.ensurePolished();
    if (window.layout()) window.layout()->activate();
  }
  // QTabWidget keeps its pages in an inner QStackedWidget, whose size leaves out the tab bar; the
  // whole control's size is the fallback.
  const QWidget* stack = tabs->findChild<QStackedWidget*>();
  const QSize area = stack ? stack->size() : tabs->size();
  int written = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* page = tabs->widget(i);
    if (page != tabs->currentWidget()) {
      // A page that was not shown yet can still have its default size and unplaced children, so it
      // is resized and its layout run by hand before the grab.
      page->resize(area);
      if (page->layout()) page->layout()->activate();
    }
    if (!save(*page, folder + "/page" + std::to_string(i) + ".png"))
      return "ERROR page " + std::to_string(i) + " not written";
    ++written;
  }
  if (!save(window, folder + "/window.png")) return "ERROR window not written";
  return std::to_string(written);
}
