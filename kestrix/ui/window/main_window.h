// CravendockDlg: the main window of kestrix. It holds the five game pages in their tabs, the menu
// (菜单: 批量添加, 系统设置; 关于), the selection line and the contact line, and the tray icon;
// it makes the program's exit event, starts the catalogue sync, the command server and the
// external-table sync, runs the timers, relays status changes to the pages and runs the exit
// sequence. Everything outside the window comes through WindowServices.
//
// Contract:
//  - Construction registers the window in AppShell's kMainWindow slot; nothing starts yet.
//  - Init(), the window's initialisation, in this order: the doors opened; the tray icon (a
//    missing tray host is logged; the window is then reached by a second start and ended by
//    SIGTERM/SIGINT, termination_signals.h); "=====...start=====" logged; the exit event made
//    (when that fails: false at once, no tabs, pages, threads or timers) and handed to the
//    download tasks (SetAppExitEvent); the status sink installed; the five pages built
//    (services.pages, placeholders where empty) and put in their tabs in page order; tab 4 then
//    tab 0 selected without UM_PAGE_ACTIVATED; the catalogue sync started (it refreshes at
//    once); the window placed at 0,0 in 900 x 560 and shown; the command server; the
//    external-table sync; LaunchAutoUpdate; timers 1 and 2; CheckServerVersion(true), which arms
//    timer 3. Quitting on the last closed window is turned off.
//  - Messages: UM_GAME_STATUS_CHANGED is posted unchanged to pages 0 to 4 in order. A tab change
//    posts UM_PAGE_ACTIVATED to the page it shows. AddTaskRequest sends UM_ADD_TASK_REQUEST to
//    every page in order and returns once each has handled it (the record stays the caller's).
//  - The close button only hides the window; Enter and Esc do nothing; the window never gets
//    smaller than 900 x 560 and the pages fill the tab area at every size.
//  - Tray: a double click shows the window normally and brings it forward; the context menu
//    (TrayMenu) holds "退出", which runs Exit.
//  - Timers: 1 (autoUpdateMs) LaunchAutoUpdate; 2 (updatingEventMs) sets "no game is updating"
//    while no download task runs and resets it while one runs; 3 (serverVersionMs, armed by the
//    first CheckServerVersion) CheckServerVersion(false). OnTimer(id) is what each tick runs.
//  - Exit(), once: UM_APP_EXIT posted to every page (the loop ends before it is handled; the
//    pages' own teardown stops their workers), command server stopped, tray icon removed, the
//    game-DB client shut down when it was built, the exit event set, the catalogue sync stopped
//    (bounded wait, then abandoned), command server stopped again, the window hidden and the
//    loop ended, "Close app from menu" logged, the diskless servers stopped.
//  - Destruction (after the loop ended; Exit runs first when it has not): the window leaves
//    AppShell and the status sink; the game-DB client shut down again when its used flag was
//    set; the game service stopped; the local game database closed; the pages destroyed in page
//    order (each page's own teardown: the downloading page shuts the download task manager
//    down); the external-table sync stopped and destroyed; the command server destroyed; the
//    doors closed. The owner then ends the process with EndProcess.
//
// Thread-safety: UI thread only; other threads reach the window through AppShell.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <QSystemTrayIcon>

#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/main_frame.h"
#include "kestrix/ui/window/window_services.h"

class QLabel;
class QMenu;
class QTimer;

// The menu and tray command ids.
inline constexpr int kCmdBatchAdd = 32800;
inline constexpr int kCmdSettings = 32801;
inline constexpr int kCmdAbout = 32802;
inline constexpr int kCmdExit = 32782;

class CravendockDlg : public MainFrame {
 public:
  explicit CravendockDlg(WindowServices services);
  ~CravendockDlg() override;

  bool Init();
  void Exit();
  bool Exited() const { return exited_; }

  void AddTaskRequest(uint32_t gid, void* record);
  void LaunchAutoUpdate();
  void CheckServerVersion(bool first);
  void OnTimer(int id);
  void OnCommand(int id);
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  // Menu 138 of the tray, built for each use (the caller owns it).
  std::unique_ptr<QMenu> TrayMenu();

  QLabel* ContactLine() const { return contactLine_; }
  QSystemTrayIcon* Tray() const { return tray_.get(); }
  QTimer* Timer(int id) const;
  std::shared_ptr<platform::Event> AppExit() const { return appExit_; }

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetupMenu();
  void SetupTray();
  void OnTabChanged(int index);

  WindowServices services_;
  std::shared_ptr<WindowDoors> doors_;
  std::array<QWidget*, 5> pages_{};
  QLabel* contactLine_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::array<QTimer*, 3> timers_{};
  std::shared_ptr<platform::Event> appExit_;
  bool catalogueStarted_ = false;
  std::unique_ptr<WindowWorker> commandServer_;
  std::unique_ptr<WindowWorker> externSync_;
  bool initialised_ = false;
  bool exited_ = false;
  bool torn_ = false;
  ShellRegistration registration_;
};
