// kxui shots | shot NAME --out F.png | show NAME: the registered screenshots of the toolkit.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

#include "tools/cli/command_registry.h"
#include "tools/kxui/page_window.h"
#include "tools/kxui/shots.h"

namespace {

const Shot* Find(const std::string& name) {
  auto it = Shots().find(name);
  if (it == Shots().end()) {
    std::fprintf(stderr, "kxui: no shot named '%s' (see kxui shots)\n", name.c_str());
    return nullptr;
  }
  return &it->second;
}

int List(cli::Context&, const std::vector<std::string>&) {
  for (const auto& [name, shot] : Shots()) std::printf("%s\t%s\n", name.c_str(), shot.what);
  return 0;
}

// Writes the shot as PNG. Fails when no font draws Chinese text, since the picture would
// then show boxes in place of every label.
int TakeShot(cli::Context& ctx, const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "page") return ShotPage(ctx.dataDir, args);
  if (args.size() != 3 || args[1] != "--out") {
    std::fprintf(stderr, "usage: kxui shot NAME --out F.png\n");
    return 2;
  }
  const Shot* shot = Find(args[0]);
  if (!shot) return 2;
  if (!ChineseFontInstalled()) return 1;
  PrepareDemoData();
  std::unique_ptr<QWidget> widget = shot->make();
  if (widget->layout()) widget->layout()->activate();
  if (!widget->testAttribute(Qt::WA_Resized)) widget->adjustSize();  // keep a size the shot chose
  widget->show();
  QApplication::processEvents();
  const QPixmap pixmap = widget->grab();
  widget->hide();
  if (pixmap.isNull() || !pixmap.save(QString::fromStdString(args[2]), "PNG")) {
    std::fprintf(stderr, "kxui: cannot write %s\n", args[2].c_str());
    return 1;
  }
  std::printf("%s: %dx%d\n", args[2].c_str(), pixmap.width(), pixmap.height());
  return 0;
}

// Shows the widget until its window is closed.
int ShowUntilClosed(std::unique_ptr<QWidget> widget) {
  widget->show();
  QApplication::setQuitOnLastWindowClosed(true);
  return QApplication::exec();
}

int Show(cli::Context& ctx, const std::vector<std::string>& args) {
  // The game-list pages show a catalogue in a main frame.
  if (args.size() >= 2 && args[0] == "page" &&
      (args[1] == "all" || args[1] == "recent" || args[1] == "undownloaded"))
    return ShowPage(ctx.dataDir, args);
  // "show page NAME" is the shot "page-NAME"; "--datadir D" may follow the name: the widget then
  // works on that data folder.
  std::vector<std::string> rest = args;
  if (rest.size() >= 2 && rest[rest.size() - 2] == "--datadir") {
    ctx.dataDir = rest.back();
    rest.resize(rest.size() - 2);
  }
  const bool page = rest.size() == 2 && rest[0] == "page";
  if (rest.size() != 1 && !page) {
    std::fprintf(stderr, "usage: kxui show NAME [--datadir D] | show page NAME [--datadir D]\n");
    return 2;
  }
  if (!ctx.dataDir.empty()) setenv("KX_DATA_DIR", ctx.dataDir.c_str(), 1);
  const Shot* shot = Find(page ? "page-" + rest[1] : rest[0]);
  if (!shot) return 2;
  PrepareDemoData();
  // "show page downloaded" shows the data folder's games (D, or the one KX_DATA_DIR names) with
  // the program's own game-menu server settings, not the shot's demonstration.
  if (page && rest[1] == "downloaded") return ShowUntilClosed(MakeDownloadedPage());
  if (shot->run) return shot->run();
  return ShowUntilClosed(shot->make());
}

KX_CLI_COMMAND("shots", "shots                 the names of the registered shots", List);
KX_CLI_COMMAND("shot", "shot NAME --out F.png write one shot as PNG", TakeShot);
KX_CLI_COMMAND("show", "show NAME [--datadir D] show one shot's widget until it is closed (show page X: page-X)", Show);

}  // namespace
