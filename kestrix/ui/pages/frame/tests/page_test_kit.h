// Stand-ins for the game-list page tests: a recording task manager, a prompter that answers
// the disk choice, a receiver of the main window's messages, and row builders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QObject>

#include "kestrix/ui/dialogs/disk_choose.h"
#include "kestrix/ui/kit/game_list_row.h"
#include "kestrix/ui/kit/game_status_index.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/pages/frame/game_list_page.h"
#include "kestrix/ui/pages/frame/game_list_view.h"
#include "kestrix/ui/pages/frame/task_manager.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"

// Records every request; queues every game it is asked for except those in refuse.
class TaskRecorder : public ITaskManager {
 public:
  // The arguments of one AddTask call, kept so that a test can check the flags and the disk.
  struct Single {
    uint32_t gid;
    bool force;
    bool repair;
    char16_t disk;
  };
  bool AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) override {
    singles.push_back({gid, force, repair, disk});
    // A refused game still returns true: the request was taken, but no task waits. That lets a
    // test tell the two results apart.
    queued = !refuse.count(gid);
    return true;
  }
  // Records the call even when gids is empty, so an empty batch can be told from no batch. The
  // three batch vectors grow together, and the same index describes the same call.
  void AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force, char16_t disk) override {
    batches.push_back(gids);
    batchForce.push_back(force);
    batchDisk.push_back(disk);
    for (uint32_t gid : gids)
      if (!refuse.count(gid)) queued.insert(gid);
  }
  // Set before the command runs; it applies to single and batch requests alike.
  std::set<uint32_t> refuse;
  std::vector<Single> singles;
  std::vector<std::set<uint32_t>> batches;
  std::vector<bool> batchForce;
  std::vector<char16_t> batchDisk;
};

// Answers the disk choice: cancel, or confirm with the given box text ("自动", "E").
class DiskPrompter : public IPrompter {
 public:
  explicit DiskPrompter(QString text, bool accept = true) : text_(std::move(text)), accept_(accept) {}
  PromptAnswer Message(QWidget*, const QString&, const QString&, PromptButtons, PromptIcon) override {
    return PromptAnswer::Ok;
  }
  // Stands in for the modal loop, so no dialog waits for input. A cancel leaves the dialog
  // untouched; otherwise the text is entered and confirmed as a user would do it. A dialog of
  // another type is simply accepted.
  int RunDialog(QDialog& dialog) override {
    ++runs;
    if (!accept_) return QDialog::Rejected;
    if (auto* choose = dynamic_cast<DiskChoose*>(&dialog)) {
      choose->Combo()->setEditText(text_);
      choose->Confirm();
    }
    return QDialog::Accepted;
  }
  int runs = 0;

 private:
  QString text_;
  bool accept_;
};

// Stands in a shell slot (the main window) and keeps the messages posted to it.
class MessageSink : public QObject {
 public:
  // registration_ is the last member, so it is destroyed first and the slot is given up while
  // messages still exists.
  explicit MessageSink(int slot) : registration_(slot, this) {}
  // Keeps the UM messages and reports them as handled; other events take the normal QObject path.
  bool event(QEvent* e) override {
    if (const UmEvent* m = UmEvent::From(e)) {
      messages.push_back({m->msg, m->wParam, m->lParam});
      return true;
    }
    return QObject::event(e);
  }
  struct Message {
    uint32_t msg;
    uint64_t wParam;
    int64_t lParam;
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> messages;

 private:
  ShellRegistration registration_;
};

struct RowSpec {
  uint32_t gid;
  std::u16string name = u"游戏";
  uint32_t status = 0;  // GameStatus; 8 and above: an empty status text
  // The default shows as 1.00 MB, so a row adds exactly 1 to the page's total.
  uint32_t sizeKb = 1024;
  int64_t idcdate = 1700000000;
  int64_t idcuptime = 1700000000;
  std::u16string alias = u"";
};

// The status number becomes its display text here, because the page decides by that text whether a
// game can be downloaded. Each call makes a new row object, so the same specs handed over twice
// share no pointers.
inline std::shared_ptr<GameListRow> MakeRow(const RowSpec& s) {
  return std::make_shared<GameListRow>(BuildGameListRow(s.gid, s.name, GetGameStatusText(s.status), s.sizeKb,
                                                        u"game.exe", s.idcdate, s.idcuptime, 0, u"", s.alias));
}

inline GameRows MakeRows(const std::vector<RowSpec>& specs) {
  GameRows rows;
  for (const RowSpec& s : specs) rows.push_back(MakeRow(s));
  return rows;
}

// Runs what is already posted, such as a search's redraw or a message to the main window.
inline void DrainPosts() { QCoreApplication::processEvents(); }

// Keeps the list order, so it suits checks of sorting; SelectedGids below returns a set and loses
// it.
inline std::vector<uint32_t> ShownGids(const GameListPage& page) {
  std::vector<uint32_t> gids;
  for (const auto& row : page.Shown()) gids.push_back(static_cast<uint32_t>(GidOf(*row)));
  return gids;
}

inline std::set<uint32_t> SelectedGids(const GameListPage& page) {
  std::set<uint32_t> gids;
  for (int row : page.SelectedShownRows()) gids.insert(static_cast<uint32_t>(GidOf(*page.Shown()[row])));
  return gids;
}

// Replaces the selection rather than adding to it. Gids that are not shown are skipped, and the
// page's remembered gids stay unchanged until its next RememberSelection.
inline void SelectGids(GameListPage& page, const std::set<uint32_t>& gids) {
  page.List()->clearSelection();
  // List item i is shown row i, so the position found here is also the model row; the Rows flag
  // widens the index in column 0 to the whole row.
  for (size_t i = 0; i < page.Shown().size(); ++i)
    if (gids.count(static_cast<uint32_t>(GidOf(*page.Shown()[i]))))
      page.List()->selectionModel()->select(page.Model()->index(static_cast<int>(i), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
