/*
 * Two flags and a step counter on the caller's stack link the threads: the worker writes step and
 * done, and a 50 ms timer on the UI thread turns them into the bar's value and the end of a nested
 * event loop, while cancel travels the other way. The worker is joined before result is read, so
 * result needs no lock.
 */
#include "kestrix/ui/gamefolderui/move_progress_dialog.h"

#include <atomic>
#include <thread>

#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

#include "kestrix/ui/shell/window_fit.h"

namespace kestrix {

namespace {
constexpr int kSteps = 1000;
}  // namespace

FolderMoveResult RunFolderMoveWithProgress(QWidget* owner,
                                           const std::function<FolderMoveResult(const FolderMoveOptions&)>& move) {
  std::atomic<bool> cancel{false};
  std::atomic<int> step{0};
  std::atomic<bool> done{false};
  FolderMoveResult result;

  QProgressDialog dialog(owner);
  dialog.setObjectName(kMoveProgressName);
  dialog.setWindowTitle(QStringLiteral("移动文件"));
  FitWindowOnShow(dialog);
  dialog.setLabelText(QStringLiteral("移动文件"));
  dialog.setCancelButtonText(QStringLiteral("取消"));
  dialog.setRange(0, kSteps);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(0);
  dialog.setWindowModality(Qt::WindowModal);
  QObject::connect(&dialog, &QProgressDialog::canceled, [&cancel] { cancel = true; });

  QEventLoop loop;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // QProgressDialog::cancel() called from code sets wasCanceled() without emitting canceled, so
    // the poll looks here as well.
    if (dialog.wasCanceled())
      cancel = true;
    else
      dialog.setValue(step.load());
    if (done.load()) loop.quit();
  });

  FolderMoveOptions options;
  options.cancel = &cancel;
  options.progress = [&step](const FolderMoveProgress& p) {
    const uint64_t total = p.bytesTotal ? p.bytesTotal : p.filesTotal;
    const uint64_t part = p.bytesTotal ? p.bytesDone : p.filesDone;
    // Multiplied before dividing to keep the fraction: 30 of 120 bytes gives 30 * 1000 / 120 =
    // 250.
    step = total ? int(part * kSteps / total) : 0;
  };
  std::thread worker([&] {
    result = move(options);
    done = true;
  });
  dialog.show();
  poll.start();
  loop.exec();
  worker.join();
  dialog.hide();
  return result;
}

}  // namespace kestrix
