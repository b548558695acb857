/*
 * Passes the page's requests straight to the process-wide download manager and to the desktop
 * through Qt, with no checks or state of its own; results and the queued sets come from the callee
 * unchanged.
 */
#include "kestrix/ui/pages/downloaded/page_services.h"

#include <QDesktopServices>
#include <QUrl>

#include "kestrix/download/manager/p2p_manager.h"

bool P2pManagerTaskQueue::AddTask(uint32_t gid, bool& queued, bool force, bool repair, char16_t disk) {
  return kcore::P2pManager::GetInstance().AddTask(gid, queued, force, repair, disk);
}

void P2pManagerTaskQueue::AddTasks(const std::set<uint32_t>& gids, std::set<uint32_t>& queued, bool force,
                                   char16_t disk) {
  kcore::P2pManager::GetInstance().AddTasks(gids, queued, force, disk);
}

bool QtPageShell::OpenFolder(const QString& localFolder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(localFolder));
}
