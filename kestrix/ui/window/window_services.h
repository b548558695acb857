// WindowServices: everything the main window reaches outside itself, each behind a narrow seam so
// that the window is tested against recorders and the program hands it the real objects
// (ProgramWindowServices).
//
// Contract of the seams:
//  - pages[i](i) builds page i (page order: 全部资源, 近期新增, 未下载, 已下载, 正在下载). An empty
//    factory gives a PlaceholderPage. A page registers itself in its AppShell page slot
//    (ShellRegistration) and handles its UmEvents; the window owns it and deletes it at its
//    destruction, in page order.
//  - catalogue: Start(appExit, notice) starts the sync thread and asks for a first refresh at
//    once (false: the program runs without catalogue sync); Stop() asks it to quit, waits its
//    bounded time and abandons a thread still running. Null: no catalogue sync.
//  - commandServer(notifier) / externSync(): build and start the worker; Stop() stops it (any
//    number of calls); destroying the handle frees it. An empty factory or a null handle: none.
//  - doors: what crosses the process boundary (the updating endpoint answering
//    UM_QUERY_UPDATING, the event "no game is updating", the auto-updater, the diskless-server
//    version, the activation by a second start). Null: WindowDoors' no-ops.
//  - Every other empty function is a no-op (runningTaskCount: 0; takeDbClientUsed: false;
//    makeAppExitEvent: a new manual-reset event; endLoop: nothing).
//
// Thread-safety: built and used on the UI thread; the objects behind the seams state their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/event.h"

class QMainWindow;
class QWidget;

namespace kestrix {
class CmdWindowNotifier;
class IFatalNotice;
}  // namespace kestrix

// The pieces that cross the process boundary. Every member defaults to doing nothing.
class WindowDoors {
 public:
  virtual ~WindowDoors() = default;
  // Once the window exists, before its timers run: make "no game is updating" (unset), open
  // the updating endpoint (its answer: anyTaskRunning()), listen for a second start.
  virtual void Open(QMainWindow& /*window*/, std::function<bool()> /*anyTaskRunning*/) {}
  virtual void SetNoGameUpdating(bool /*set*/) {}
  virtual void LaunchAutoUpdate() {}
  virtual void CheckServerVersion(bool /*first*/) {}
  // At the window's destruction: endpoint and event closed.
  virtual void Close() {}
};

class WindowWorker {
 public:
  virtual ~WindowWorker() = default;
  virtual void Stop() = 0;
};

class WindowCatalogue {
 public:
  virtual ~WindowCatalogue() = default;
  virtual bool Start(std::shared_ptr<platform::Event> appExit, std::shared_ptr<kestrix::IFatalNotice> notice) = 0;
  virtual void Stop() = 0;
};

// Timer periods; tests shorten them, scripts through [ui] of the timing file
// (window_autoupdate_ms, window_updating_ms, window_version_ms).
struct WindowTiming {
  uint32_t autoUpdateMs = 7200000;
  uint32_t updatingEventMs = 3000;
  uint32_t serverVersionMs = 30000;
  static WindowTiming FromTimingFile();
};

using PageFactory = std::function<QWidget*(int index)>;

struct WindowServices {
  std::array<PageFactory, 5> pages;
  std::shared_ptr<WindowCatalogue> catalogue;
  std::function<std::unique_ptr<WindowWorker>(std::shared_ptr<kestrix::CmdWindowNotifier>)> commandServer;
  std::function<std::unique_ptr<WindowWorker>()> externSync;
  std::shared_ptr<WindowDoors> doors;
  std::function<int()> runningTaskCount;
  std::function<std::shared_ptr<platform::Event>()> makeAppExitEvent;  // null result: cannot be made
  std::function<void()> shutdownDbClient;     // exit: the game-DB client, only when it was built
  std::function<bool()> takeDbClientUsed;     // destruction: its used flag, read and cleared
  std::function<void()> stopDisklessServers;  // exit, last step
  std::function<void()> stopGameService;      // destruction, under the holder's writer lock
  std::function<void()> closeLocalDb;         // destruction, after the game service
  std::function<void()> downloadedPageReload;  // the command server's reload of page 3; any thread
  std::function<void(QWidget*)> runBatchAdd;  // 批量添加
  std::function<void(QWidget*)> runSettings;  // 系统设置; empty: the settings dialog
  std::function<void()> endLoop;              // ends the application's event loop
  WindowTiming timing;
};

// The program's own services: the five pages (program_pages.h), the batch-add
// dialog at search depth 3, the process's
// catalogue sync with the local merger, the game-menu table writer and the status-3 source, the
// command server on port 34567 and the external-table sync over the download task manager, the
// game-DB client, the diskless servers, the game service (also made the download tasks'
// announcer of finished games) and the local game database; no doors.
// commandServerPort 0 takes any free port (development runs beside a running program).
WindowServices ProgramWindowServices(uint16_t commandServerPort = 34567);
