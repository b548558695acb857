/*
 * Decides which commands a selection allows and builds the popup whose actions carry the ids that
 * DownloadingPage::RunCommand switches on.
 */
#include "kestrix/ui/pages/downloading/task_menu.h"

#include <QMenu>

#include "kestrix/ui/pages/downloading/download_rows.h"

TaskMenuState TaskMenuEnables(const std::vector<uint32_t>& selectedStates) {
  TaskMenuState out;
  if (selectedStates.empty()) return out;
  out.remove = true;
  // Each flag is an OR over the rows, so one fitting row is enough: states 0 and 3 together enable
  // top, pause and remove, but not resume. A row in state 4, 5 or 6 adds nothing beyond remove.
  for (uint32_t s : selectedStates) {
    out.top |= s == 0;
    out.resume |= s == 7;
    out.pause |= s == 1 || s == 2 || s == 3 || s == 8 || s == 9 || s == 10 || s == kTaskStateFailed ||
                 s == kTaskStateFinished;
  }
  return out;
}

std::unique_ptr<QMenu> BuildTaskMenu(const TaskMenuState& state, QWidget* parent) {
  auto menu = std::make_unique<QMenu>(QStringLiteral("弹出菜单"), parent);
  const struct {
    const char* text;
    int command;
    bool enabled;
  } items[] = {{"继续下载", kCmdResumeTasks, state.resume},
               {"暂停下载", kCmdPauseTasks, state.pause},
               {"删除任务", kCmdDeleteTasks, state.remove},
               {"置顶任务", kCmdTopTasks, state.top}};
  for (const auto& item : items) {
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    action->setData(item.command);
    action->setEnabled(item.enabled);
  }
  return menu;
}
