/*
 * Sends status changes to the main window and list reloads to page slot 0 as messages; the
 * downloaded page's hook is called directly.
 */
#include "kestrix/ui/window/window_notifier.h"

#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/um_messages.h"

void WindowNotifier::PostGameStatusChanged(uint32_t gid, uint32_t status) {
  PostUm(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED, gid, status);
}

void WindowNotifier::PostAllGamesReload() { PostUm(AppShell::PageSlot(0), UM_ALL_GAMES_RELOAD); }

void WindowNotifier::SetDownloadedPageReload() {
  if (downloadedPageReload_) downloadedPageReload_();
}
