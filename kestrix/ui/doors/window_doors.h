// KestrixDoors: everything the main window does across the process boundary, in one object the
// window owns (the shape of the window's doors interface, so an adapter is a few lines):
//  - Open(window, anyTaskRunning): creates "no game is updating" unset, opens the updating door
//    (answering from anyTaskRunning) and the activation door (raising `window`, or the modal
//    dialog in front of it; logs "started again: window shown"). Call it once the window
//    exists. Without the instance lock (the lock could not be taken at start) only the event
//    is made. Failures are logged. Builds with test hooks also answer picture requests on the
//    activation door with WritePageShots(window) (page_shots.h).
//  - SetNoGameUpdating(set): the window's 3-second timer; sets or resets the event.
//  - LaunchAutoUpdate(): kestrix::LaunchAutoUpdate with the program's defaults.
//  - CheckServerVersion(first, armTimer): kestrix::CheckServerVersion; with first, armTimer
//    runs (the window starts its 30-second timer there).
//  - Close(): doors closed and the event removed (their files go); the destructor does it too.
// The claim (kestrix::ClaimInstance in main) must outlive this object.
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "kestrix/common/doors/no_game_updating_event.h"
#include "kestrix/common/doors/single_instance.h"

class QWidget;
class InstanceDoor;
class UpdatingDoor;

class KestrixDoors {
 public:
  explicit KestrixDoors(const kestrix::InstanceClaim& claim);
  ~KestrixDoors();
  KestrixDoors(const KestrixDoors&) = delete;
  KestrixDoors& operator=(const KestrixDoors&) = delete;

  void Open(QWidget& window, std::function<bool()> anyTaskRunning);
  void SetNoGameUpdating(bool set);
  void LaunchAutoUpdate();
  void CheckServerVersion(bool first, const std::function<void()>& armTimer);
  void Close();

 private:
  const kestrix::InstanceClaim& claim_;
  kestrix::NoGameUpdatingEvent event_;
  std::unique_ptr<InstanceDoor> instanceDoor_;
  std::unique_ptr<UpdatingDoor> updatingDoor_;
};
