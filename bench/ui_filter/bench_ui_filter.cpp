// The not-downloaded page searching 5,000 games as the administrator types "jdqs" one key at a
// time, beside a plain linear scan of the same rows in the same run (case-insensitive
// substring tests over id, name, alias and each name's initials, all prepared beforehand).
// Also: the slowest offscreen paint paging through the list, and a hand-over of the 5,000
// games with every row selected (remember, copy, filter, redraw with the restore).
//
// usage: bench_ui_filter [ROWS]   (prints one "key ..." line per keystroke, then the others)
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QScrollBar>

#include "kestrix/catalogue/records/game_status.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/pages/catalogue/undownloaded_page.h"
#include "kestrix/ui/pages/frame/game_list_view.h"
#include "kestrix/ui/search/search_match.h"
#include "kestrix/ui/shell/um_event.h"

namespace {

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

const std::u16string kPool = u"天龙八部征途魔兽世界英雄联盟穿越火线地下城与勇士梦幻西游剑侠情缘问道传奇永恒之塔绝地求生大逃杀";

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

struct ScanRow {
  std::u16string gid, name, alias, initials;  // lowered
};

std::set<uint32_t> Scan(const std::vector<ScanRow>& rows, const std::u16string& text) {
  const std::u16string needle = Lower(text);
  std::set<uint32_t> found;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ScanRow& r = rows[i];
    if (r.gid.find(needle) != std::u16string::npos || r.name.find(needle) != std::u16string::npos ||
        r.alias.find(needle) != std::u16string::npos || r.initials.find(needle) != std::u16string::npos)
      found.insert(static_cast<uint32_t>(i));
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;

  std::mt19937 random(7);
  GameRows all;
  std::vector<ScanRow> scan;
  for (int i = 0; i < count; ++i) {
    std::u16string name;
    const int length = 2 + static_cast<int>(random() % 7);
    for (int k = 0; k < length; ++k) name += kPool[random() % kPool.size()];
    const std::u16string alias = u"game" + QString::number(i).toStdU16String();
    const uint32_t gid = 4000 + static_cast<uint32_t>(i);
    all.push_back(std::make_shared<GameListRow>(BuildGameListRow(gid, name, GameStatusText()[0],
                                                                 1024u * (random() % 60000), u"game.exe",
                                                                 1600000000 + random() % 100000000,
                                                                 1600000000 + random() % 100000000, random() % 9999,
                                                                 u"", alias)));
    scan.push_back({Lower(all.back()->gidText), Lower(name), Lower(alias), Lower(SearchInitialsOf(name))});
  }
  for (const ScanRow& r : scan)
    if (r.name.find(u"jdqs") != std::u16string::npos || r.alias.find(u"jdqs") != std::u16string::npos) return 2;

  GamePageDeps deps;
  deps.tasks = ProcessTaskManager();
  deps.setGameStatus = [](uint32_t, int32_t) { return true; };
  deps.refreshCatalogue = [] {};
  CUnDownGameDlg page(deps);
  page.resize(900, 560);
  page.show();
  page.SetAllGames(all);
  QApplication::processEvents();

  // Each keystroke: the search (filter, sort) and the redraw with the count, best of five.
  const std::u16string typed = u"jdqs";
  std::vector<double> ours(typed.size(), 1e9), anchor(typed.size(), 1e9);
  bool same = true;
  for (int run = 0; run < 5; ++run) {
    page.SearchBox()->clear();
    QApplication::processEvents();
    for (size_t k = 0; k < typed.size(); ++k) {
      const QString prefix = QString::fromStdU16String(typed.substr(0, k + 1));
      auto t0 = Clock::now();
      page.SearchBox()->setText(prefix);
      // The posted redraw (item count, count label, selection) but not the paint that follows.
      QCoreApplication::sendPostedEvents(&page, UmEvent::EventType());
      ours[k] = std::min(ours[k], MsSince(t0));
      QApplication::processEvents();
      t0 = Clock::now();
      const std::set<uint32_t> found = Scan(scan, prefix.toStdU16String());
      anchor[k] = std::min(anchor[k], MsSince(t0));
      std::set<uint32_t> shown;
      for (const auto& row : page.Shown()) shown.insert(static_cast<uint32_t>(GidOf(*row) - 4000));
      same = same && shown == found;
    }
  }
  for (size_t k = 0; k < typed.size(); ++k)
    std::printf("key %s %.3f %.3f %zu\n", QString::fromStdU16String(typed.substr(0, k + 1)).toUtf8().constData(),
                ours[k], anchor[k], k + 1 == typed.size() ? page.Shown().size() : size_t{0});
  std::printf("same %s\n", same ? "yes" : "no");

  // Paging through every row with the box empty: the slowest paint of the list.
  page.SearchBox()->clear();
  QApplication::processEvents();
  QScrollBar* bar = page.List()->verticalScrollBar();
  double slowest = 0;
  int pages = 0;
  for (int at = 0;; at += bar->pageStep()) {
    bar->setValue(std::min(at, bar->maximum()));
    const auto t0 = Clock::now();
    page.List()->viewport()->grab();
    slowest = std::max(slowest, MsSince(t0));
    ++pages;
    if (at >= bar->maximum()) break;
  }
  std::printf("paint %.3f %d\n", slowest, pages);

  // Every row selected, then a hand-over of the same games: remember, copy, filter, redraw.
  page.List()->selectAll();
  const auto t0 = Clock::now();
  page.SetAllGames(all);
  QCoreApplication::sendPostedEvents(&page, UmEvent::EventType());
  std::printf("restore %.3f %lld\n", MsSince(t0),
              static_cast<long long>(page.List()->selectionModel()->selectedRows().size()));
  return same ? 0 : 1;
}
