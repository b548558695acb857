// The settings dialog as the download task manager sees it: when no game disk is configured,
// its dispatch thread opens the dialog and waits until it closes. The dialog belongs to the
// window layer above; that layer installs the hook, so this layer never reaches upward.
//
// Contract:
//  - SetSettingsDialogHook(hook) installs the hook (an empty function removes it) and returns
//    the one it replaces.
//  - RunSettingsDialogHook() calls the installed hook and returns its result, or -1 at once
//    when none is installed. The hook blocks until the dialog has closed; the caller must hold
//    no lock the window thread may take.
//
// Thread-safety: both are safe from any thread. The hook is copied under the lock and called
// outside it, so installing another hook never waits for a dialog that is open.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace kcore {

using SettingsDialogHook = std::function<int()>;

namespace settings_dialog_detail {
inline std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}
inline SettingsDialogHook& Slot() {
  static SettingsDialogHook hook;
  return hook;
}
}  // namespace settings_dialog_detail

inline SettingsDialogHook SetSettingsDialogHook(SettingsDialogHook hook) {
  std::lock_guard<std::mutex> lock(settings_dialog_detail::Mutex());
  return std::exchange(settings_dialog_detail::Slot(), std::move(hook));
}

inline int RunSettingsDialogHook() {
  SettingsDialogHook hook;
  {
    std::lock_guard<std::mutex> lock(settings_dialog_detail::Mutex());
    hook = settings_dialog_detail::Slot();
  }
  return hook ? hook() : -1;
}

}  // namespace kcore
