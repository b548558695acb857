// kx_doors_host: a hidden window behind the doors of a running kestrix, for tests.
//   kx_doors_host --out FILE [--running N] [--modal] [--event-ms MS]
// Claims the single instance; a second start posts ACTIVATE and ends with 0 at once, writing
// nothing. The first opens the activation and updating doors (answering from N running
// tasks), creates "no game is updating" unset (with --event-ms, sets or resets it from N every
// MS milliseconds, as the main window's timer does), optionally opens a modal dialog, and appends
// to FILE: "ready" once listening, then per activation "activated modal" (the dialog was
// raised) or "activated window visible=<0|1>". Its window holds two tabbed pages, whose
// pictures a picture request writes. It runs until killed.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "kestrix/common/doors/no_game_updating_event.h"
#include "kestrix/common/doors/single_instance.h"
#include "kestrix/ui/doors/activate_window.h"
#include "kestrix/ui/doors/instance_door.h"
#include "kestrix/ui/doors/page_shots.h"
#include "kestrix/ui/doors/updating_door.h"

namespace {

void append(const std::string& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  uint64_t running = 0;
  bool modal = false;
  int eventMs = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc)
      out = argv[++i];
    else if (a == "--running" && i + 1 < argc)
      running = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--modal")
      modal = true;
    else if (a == "--event-ms" && i + 1 < argc)
      eventMs = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: kx_doors_host --out FILE [--running N] [--modal] [--event-ms MS]\n");
      return 2;
    }
  }
  if (out.empty()) return 2;

  kestrix::InstanceClaim claim;
  if (kestrix::ClaimInstance(claim) == kestrix::InstanceRole::Second) return 0;

  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setQuitOnLastWindowClosed(false);

  QWidget window;  // hidden, as the main window is while it sits in the tray
  window.setWindowTitle("kx_doors_host");
  auto* layout = new QVBoxLayout(&window);
  auto* tabs = new QTabWidget(&window);
  tabs->addTab(new QLabel(QString::fromUtf8("全部游戏")), QString::fromUtf8("全部游戏"));
  tabs->addTab(new QLabel(QString::fromUtf8("已下载")), QString::fromUtf8("已下载"));
  layout->addWidget(tabs);
  QDialog dialog(&window);
  dialog.setObjectName("modal");
  dialog.setModal(true);

  kestrix::NoGameUpdatingEvent event;
  event.Create();
  InstanceDoor instanceDoor(claim, [&] {
    ActivateWindow(&window);
    if (QApplication::activeModalWidget() == &dialog)
      append(out, dialog.isActiveWindow() || dialog.isVisible() ? "activated modal" : "activated modal hidden");
    else
      append(out, std::string("activated window visible=") + (window.isVisible() ? "1" : "0"));
  });
  instanceDoor.SetShotHandler([&](const std::string& folder) { return WritePageShots(window, folder); });
  UpdatingDoor updatingDoor([&] { return running; });
  if (instanceDoor.Listen() != 0 || updatingDoor.Open() != 0) return 1;
  QTimer eventTimer;
  QObject::connect(&eventTimer, &QTimer::timeout, [&] { event.Update(running); });
  if (eventMs >= 0) eventTimer.start(eventMs);
  QTimer::singleShot(0, [&] {
    if (modal) dialog.show();
    append(out, "ready");
  });
  return app.exec();
}
