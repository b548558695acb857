/*
 * Creates, wires and closes the window's links to other processes. Open makes the event in every
 * case, but the updating and activation doors only when the claim holds the instance lock.
 * Requests then reach the window through callbacks given to the doors, and Close takes everything
 * down again, doors before the event.
 */
#include "kestrix/ui/doors/window_doors.h"

#include <QPointer>
#include <QWidget>

#include "kestrix/catalogue/lifetime/diskless_server_version.h"
#include "kestrix/common/doors/auto_update_launch.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/doors/activate_window.h"
#include "kestrix/ui/doors/instance_door.h"
#include "kestrix/ui/doors/page_shots.h"
#include "kestrix/ui/doors/updating_door.h"

KestrixDoors::KestrixDoors(const kestrix::InstanceClaim& claim) : claim_(claim) {}

KestrixDoors::~KestrixDoors() { Close(); }

void KestrixDoors::Open(QWidget& window, std::function<bool()> anyTaskRunning) {
  event_.Create();
  if (!claim_.holdsLock()) return;
  updatingDoor_ = std::make_unique<UpdatingDoor>([running = std::move(anyTaskRunning)]() -> uint64_t {
    return running && running() ? 1 : 0;
  });
  updatingDoor_->Open();
  // QPointer turns null when the window is destroyed, so a late picture request is answered with
  // "ERROR no window" instead of reaching a dead widget.
  QPointer<QWidget> target(&window);
  instanceDoor_ = std::make_unique<InstanceDoor>(claim_, [target] {
    kxlog()->info("started again: window shown");
    ActivateWindow(target.data());
  });
  instanceDoor_->SetShotHandler([target](const std::string& folder) -> std::string {
    return target ? WritePageShots(*target, folder) : "ERROR no window";
  });
  instanceDoor_->Listen();
}

// The argument is inverted: Update gets 0 to set the event and 1 to reset it.
void KestrixDoors::SetNoGameUpdating(bool set) { event_.Update(set ? 0 : 1); }

void KestrixDoors::LaunchAutoUpdate() { kestrix::LaunchAutoUpdate(); }

void KestrixDoors::CheckServerVersion(bool first, const std::function<void()>& armTimer) {
  kestrix::CheckServerVersion(first, armTimer);
}

void KestrixDoors::Close() {
  instanceDoor_.reset();
  updatingDoor_.reset();
  event_.Remove();
}
