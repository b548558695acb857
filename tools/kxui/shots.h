// The registered screenshots of kxui: each a named widget built with demonstration data.
// Thread-safety: UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class QWidget;

struct Shot {
  const char* what;
  std::function<std::unique_ptr<QWidget>()> make;
  std::function<int()> run = {};  // when set, "show" runs it in place of showing make()'s widget
};

// Name -> shot, in name order.
const std::map<std::string, Shot>& Shots();
// Points KX_DATA_DIR at a demonstration data folder (config.ini with game disks D and E
// mapped to folders of it) unless the caller has set KX_DATA_DIR.
void PrepareDemoData();
// True when PrepareDemoData made the demonstration folder (KX_DATA_DIR was not set).
bool DemoDataInUse();
// True when the demonstration folder is in use and has no kestrix.dat yet: only a database a
// shot creates gets demonstration games.
bool DemoCatalogueFresh();
// True when some installed font draws 全; otherwise Chinese text would come out as boxes, and
// this says so on stderr.
bool ChineseFontInstalled();
// The downloaded page over the data folder's games (show), and over 300 demonstration games
// with a fake game-menu server's click figures (shot).
std::unique_ptr<QWidget> MakeDownloadedPage();
std::unique_ptr<QWidget> MakeDownloadedPageShot();
// The main window: a shot of it with placeholder pages and nothing started, and the run of the
// whole window over the data folder for "show" (window_shot.cpp).
std::unique_ptr<QWidget> MakeWindowShot();
int RunWindow();
