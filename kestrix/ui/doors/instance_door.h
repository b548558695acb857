// InstanceDoor: the first instance's side of "one kestrix per user". It listens for the
// ACTIVATE a second start posts (kestrix/common/doors/single_instance.h) and runs `activate`
// on the UI thread for each one, ActivateWindow(window) in the program.
//
// Use: in main, before any window, `kestrix::InstanceClaim claim;` and leave with 0 when
// `kestrix::ClaimInstance(claim) == kestrix::InstanceRole::Second`. Once the main window
// exists: `InstanceDoor door(claim, [w] { ActivateWindow(w); }); door.Listen();`, and keep
// both for the window's life.
//
// Contract: Listen() binds the activation door (only while the claim holds the lock) and
// watches it with a socket notifier; 0 or the Win32 code (logged). The door closes (its socket
// file removed) when the object is destroyed.
// In builds with test hooks, SetShotHandler(shot) before Listen() makes the door take picture
// requests too: shot(folder) runs on the UI thread and returns the answer's text ("5" pages
// written, or "ERROR ..."), which goes back to the asker. Other builds ignore such requests.
//
// Thread-safety: UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QObject>

#include "kestrix/common/doors/single_instance.h"

class QSocketNotifier;

class InstanceDoor : public QObject {
 public:
  InstanceDoor(const kestrix::InstanceClaim& claim, std::function<void()> activate, QObject* parent = nullptr);
  ~InstanceDoor() override;

  uint32_t Listen();
  void SetShotHandler(std::function<std::string(const std::string& folder)> shot) { shot_ = std::move(shot); }
  kestrix::ActivationEndpoint& endpoint() { return endpoint_; }

 private:
  void OnReadable();

  const kestrix::InstanceClaim& claim_;
  std::function<void()> activate_;
  std::function<std::string(const std::string& folder)> shot_;
  kestrix::ActivationEndpoint endpoint_;
  QSocketNotifier* notifier_ = nullptr;
};
