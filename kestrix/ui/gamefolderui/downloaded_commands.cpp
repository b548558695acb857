/*
 * Turns the downloaded page's delete, move and change-disk commands into questions to the user and
 * calls to the game-folder functions. A deletion has two halves: OnDeleteGames asks, signals the
 * request and blocks in the tip's modal loop; CarryOutDeletion, run from inside that loop, starts
 * the work and closes the tip. They share the deleteFolders_ flag, while the selection is read
 * anew by each. A move or a letter change runs through in one call. Link packs what a
 * folder-deletion thread needs without capturing this object.
 */
#include "kestrix/ui/gamefolderui/downloaded_commands.h"

#include <mutex>

#include <QCoreApplication>
#include <QPointer>

#include "kestrix/common/log.h"
#include "kestrix/ui/dialogs/batch_change_disk.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/gamefolders/delete_questions.h"
#include "kestrix/ui/gamefolders/disk_letter_change.h"
#include "kestrix/ui/gamefolders/game_deletion.h"
#include "kestrix/ui/gamefolders/game_move.h"
#include "kestrix/ui/gamefolderui/move_progress_dialog.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_messages.h"

namespace kestrix {

namespace {
constexpr uint32_t kOwnThreadJoinMs = 3000;

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
}  // namespace

// Folder-deletion threads kept here when the page keeps none of its own.
struct DownloadedCommands::OwnThreads {
  std::mutex lock;
  std::vector<platform::Thread> threads;
};

DownloadedCommands::DownloadedCommands(DownloadedPageHooks hooks, GameFolderServices services)
    : hooks_(std::move(hooks)), services_(std::move(services)),
      tip_(hooks_.tip ? hooks_.tip : new CDelGameTip(hooks_.page)) {
  if (!hooks_.quit) hooks_.quit = std::make_shared<platform::Event>(platform::EventReset::Manual);
  if (!hooks_.keepThread) {
    own_ = std::make_shared<OwnThreads>();
    // Captures the shared list and not this, so a link copied to a thread can still store threads
    // after this object is gone.
    hooks_.keepThread = [own = own_](platform::Thread thread) {
      std::lock_guard<std::mutex> hold(own->lock);
      own->threads.push_back(std::move(thread));
    };
  }
}

DownloadedCommands::~DownloadedCommands() {
  // When the page keeps the threads, its quit event is left alone here.
  if (own_) {
    hooks_.quit->set();
    std::vector<platform::Thread> threads;
    {
      std::lock_guard<std::mutex> hold(own_->lock);
      // Taken out under the lock and joined without it: a thread that calls keepThread meanwhile
      // would otherwise wait for the lock while this waits for the thread.
      threads.swap(own_->threads);
    }
    for (platform::Thread& t : threads)
      if (!t.joinFor(kOwnThreadJoinMs)) t.abandon();
  }
  // A tip of our own made with a page is the page's child and goes with it; without a page it has
  // to be deleted here.
  if (!hooks_.page && !hooks_.tip) delete tip_;
}

FolderDeletionLink DownloadedCommands::Link() const {
  FolderDeletionLink link;
  link.quit = hooks_.quit;
  // May be called from a folder thread, so the work is queued to the application's thread; the
  // QPointer is null by then if the tip has been deleted.
  link.closeTip = [tip = QPointer<CDelGameTip>(tip_)] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [tip] {
          if (tip && tip->isVisible()) tip->done(QDialog::Rejected);
        },
        Qt::QueuedConnection);
  };
  link.reload = hooks_.reload;
  link.postAllGamesReload = [] { PostUm(AppShell::PageSlot(0), UM_ALL_GAMES_RELOAD); };
  link.queueRemoteRemovals = hooks_.queueRemoteRemovals;
  link.keepThread = hooks_.keepThread;
  return link;
}

void DownloadedCommands::CloseTip() {
  if (tip_->isVisible()) tip_->done(QDialog::Rejected);
}

void DownloadedCommands::OnDeleteGames() {
  const std::vector<DownloadedRow> rows = hooks_.selectedRows ? hooks_.selectedRows() : std::vector<DownloadedRow>();
  if (rows.empty()) return;
  // A Yes from an earlier deletion must not carry over.
  deleteFolders_ = false;
  const DeleteQuestions q = BuildDeleteQuestions(rows);
  if (q.count == 0) return;
  if (Prompter().Message(hooks_.page, Q(kDeleteGamesCaption), Q(q.games), PromptButtons::YesNo, PromptIcon::Warning) !=
      PromptAnswer::Yes)
    return;
  if (Prompter().Message(hooks_.page, Q(kDeleteFoldersCaption), Q(q.folders), PromptButtons::YesNo,
                         PromptIcon::Warning) == PromptAnswer::Yes)
    deleteFolders_ = true;
  // Signalled before exec, which blocks. The flag must be settled by now, since CarryOutDeletion
  // reads it.
  if (hooks_.requestDeletion) hooks_.requestDeletion();
  tip_->exec();
}

void DownloadedCommands::CarryOutDeletion() {
  const std::vector<DownloadedRow> rows = hooks_.selectedRows ? hooks_.selectedRows() : std::vector<DownloadedRow>();
  DeletionRequest request = CollectDeletion(rows);
  // Marking comes before the steps, which take over request by move.
  if (hooks_.markDeleting)
    for (const GameFolderEntry& e : request.entries) hooks_.markDeleting(e.gid);
  if (!request.ids.empty()) CarryOutDeletionSteps(std::move(request), deleteFolders_.load(), Link(), services_);
  CloseTip();
  if (hooks_.ackDeletion) hooks_.ackDeletion();
}

bool DownloadedCommands::MoveGame(uint32_t commandId) {
  if (commandId < kMoveCommandFirst || commandId > kMoveCommandLast) return false;
  // The difference is used as the character code of the target letter, so neighbouring ids stand
  // for neighbouring letters.
  const char16_t letter = char16_t(commandId - kMoveCommandBase);
  const std::vector<DownloadedRow> rows = hooks_.selectedRows ? hooks_.selectedRows() : std::vector<DownloadedRow>();
  MovePlan plan;
  const MoveRefusal refusal = PlanMove(rows, letter, plan);
  if (refusal != MoveRefusal::Ok) {
    const std::u16string text = MoveRefusalText(refusal);
    // With no row selected the text is empty and nothing is shown; the command still counts as
    // handled.
    if (!text.empty())
      Prompter().Message(hooks_.page, Q(kMoveCaption), Q(text), PromptButtons::Ok, PromptIcon::Warning);
    return true;
  }
  if (Prompter().Message(hooks_.page, Q(kMoveCaption), Q(MoveQuestion(plan)), PromptButtons::YesNo,
                         PromptIcon::Warning) != PromptAnswer::Yes)
    return true;
  // mover holds a reference to this copy, so it must live until RunGameMove returns.
  const platform::DriveMap drives = services_.Drives();
  const FolderMover mover = [this, &drives](const MovePlan& p) {
    return RunFolderMoveWithProgress(hooks_.page, [&](const FolderMoveOptions& options) {
      return MoveGameFolder(p.from, MoveTarget(p), drives, options);
    });
  };
  const auto showError = [this](const std::string& text) {
    Prompter().Message(hooks_.page, Q(kMoveCaption), QString::fromStdString(text), PromptButtons::Ok,
                       PromptIcon::Error);
  };
  if (RunGameMove(plan, services_, mover, showError).reload && hooks_.reload) hooks_.reload();
  return true;
}

void DownloadedCommands::OnChangeDisk() {
  const std::vector<DownloadedRow> rows = hooks_.selectedRows ? hooks_.selectedRows() : std::vector<DownloadedRow>();
  std::vector<uint32_t> gids;
  for (const DownloadedRow& row : rows)
    if (!row.deleting) gids.push_back(row.gid);
  if (gids.empty()) return;
  CBatchChangeDisk dialog(hooks_.page);
  if (Prompter().RunDialog(dialog) != QDialog::Accepted) return;
  std::string why;
  // A negative result means refusal, with the reason in why.
  if (ChangeStoredDiskLetter(gids, dialog.Result(), services_, &why) < 0)
    Prompter().Message(hooks_.page, QStringLiteral("批量修改下载盘符"), QString::fromStdString(why), PromptButtons::Ok,
                       PromptIcon::Warning);
}

void DownloadedCommands::ResumeDeletions(const std::vector<uint32_t>& gids,
                                         const std::map<uint32_t, std::u16string>& cleardirPaths) {
  // The qualification is needed: inside the class the plain name finds this two-argument member
  // and not the free function.
  kestrix::ResumeDeletions(gids, cleardirPaths, Link(), services_);
}

}  // namespace kestrix
