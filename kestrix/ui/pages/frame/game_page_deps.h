// GamePageDeps: what a game-list page reaches outside itself, so a page can be built alone (in
// tests, in kxui) with stand-ins. An empty member means the program's own service.
//
// Contract of Resolved(): every member filled: tasks -> ProcessTaskManager(); setGameStatus ->
// LocalGameDb::Instance().UpdateGameStatus(gid, status); refreshCatalogue -> a kick of
// CatalogSync::Instance() (ignored while its thread does not run); now -> the system clock in
// seconds since 1970. prompter stays as given: a null one means
// the prompter installed when the page asks (Prompter()).
//
// Thread-safety: a plain value; the page calls its members on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kestrix/ui/pages/frame/task_manager.h"

class IPrompter;

struct GamePageDeps {
  std::shared_ptr<ITaskManager> tasks;
  std::function<bool(uint32_t gid, int32_t status)> setGameStatus;
  std::function<void()> refreshCatalogue;
  std::function<int64_t()> now;
  IPrompter* prompter = nullptr;

  GamePageDeps Resolved() const;
};
