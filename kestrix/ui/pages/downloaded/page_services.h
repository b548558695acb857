// What the downloaded page reaches outside itself, each behind a small interface so tests and
// "kxui show page downloaded" can build the page alone:
//  - ITaskQueue: the download task manager's AddTask/AddTasks (P2pManagerTaskQueue: the
//    process's manager).
//  - IPageShell: the desktop: OpenFolder(local folder) (QtPageShell: QDesktopServices with a
//    file URL; no shell command is ever built from a path).
//
// Thread-safety: UI thread only (the page's commands).
#pragma once

#include <cstdint>
#include <set>

#include <QString>

class ITaskQueue {
 public:
  virtual ~ITaskQueue() = default;
  virtual bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) = 0;
  virtual void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk) = 0;
};

class P2pManagerTaskQueue : public ITaskQueue {
 public:
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) override;
  void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk) override;
};

class IPageShell {
 public:
  virtual ~IPageShell() = default;
  // True when the desktop took the request.
  virtual bool OpenFolder(const QString& localFolder) = 0;
};

class QtPageShell : public IPageShell {
 public:
  bool OpenFolder(const QString& localFolder) override;
};
