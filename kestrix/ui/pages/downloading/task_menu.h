// The downloading page's context menu (popup of menu 137): which of its four commands the
// selected rows allow, and the menu itself.
//
// Contract:
//  - TaskMenuEnables(states of the selected rows): nothing selected greys all four; otherwise
//    "删除任务" stays enabled, "置顶任务" needs a waiting row (state 0), "继续下载" a paused row
//    (7), "暂停下载" a pausable row (1, 2, 3, 8, 9, 10, 0xFE000000, 0xFF000000; 4, 5 and 6 are
//    not pausable).
//  - BuildTaskMenu: the popup in the order 继续下载, 暂停下载, 删除任务, 置顶任务; each action
//    carries its command id as data. Built apart from showing it, so its state can be read.
//
// Thread-safety: TaskMenuEnables is pure; BuildTaskMenu on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class QMenu;
class QWidget;

inline constexpr int kCmdPauseTasks = 32790;
inline constexpr int kCmdResumeTasks = 32791;
inline constexpr int kCmdDeleteTasks = 32792;
inline constexpr int kCmdTopTasks = 32793;

struct TaskMenuState {
  bool resume = false;
  bool pause = false;
  bool remove = false;
  bool top = false;
  bool operator==(const TaskMenuState&) const = default;
};

TaskMenuState TaskMenuEnables(const std::vector<uint32_t>& selectedStates);
std::unique_ptr<QMenu> BuildTaskMenu(const TaskMenuState& state, QWidget* parent);
