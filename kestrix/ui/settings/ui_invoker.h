// UiInvoker: how a thread other than the window thread opens the settings dialog. Widgets live
// on the window thread only, so the dialog runs there while the asking thread waits.
//
// Contract:
//  - One UiInvoker lives on the window thread for as long as the main window (create it there;
//    a second one replaces the first as the target). While it lives it is installed as the
//    download task manager's settings-dialog hook (kestrix/download/base/settings_dialog_hook.h);
//    its destruction removes the hook.
//  - RunSettingsDialog(): runs RavendockConfig modally (through the prompter) on the window
//    thread and returns the dialog's result once it has closed. Called on the window thread it
//    runs the dialog directly. From any other thread the call is queued to the invoker and the
//    caller blocks until it has run; when no invoker lives, or the invoker goes before it ran
//    the call, it returns -1 at once. The caller must hold no lock the window thread may take.
//  - PostedCalls(): how many calls were queued so far (tests use it to know a caller waits).
//
// Thread-safety: RunSettingsDialog and PostedCalls from any thread; construct and destroy on
// the window thread.
#pragma once

#include <QObject>

class UiInvoker : public QObject {
 public:
  explicit UiInvoker(QObject* parent = nullptr);
  ~UiInvoker() override;
  UiInvoker(const UiInvoker&) = delete;
  UiInvoker& operator=(const UiInvoker&) = delete;

  static int RunSettingsDialog();
  static int PostedCalls();
};
