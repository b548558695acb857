// UpdatingDoor: the "is a game updating" door (message 1135,
// kestrix/common/doors/updating_endpoint.h) answered on the UI thread, where the main window
// answers it: each request is answered from runningCount() (the download manager's
// GetRunningTaskCount in the program) when the socket notifier fires.
//
// Use: once the main window exists, `UpdatingDoor door(runningCount); door.Open();` and keep
// it for the window's life (only the instance that holds the instance lock opens it).
//
// Contract: Open(path) binds the door (default path: the runtime folder's); 0 or the Win32
// code (logged). The socket file goes with the object.
//
// Thread-safety: UI thread only; runningCount is called there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QObject>

#include "kestrix/common/doors/updating_endpoint.h"

class QSocketNotifier;

class UpdatingDoor : public QObject {
 public:
  explicit UpdatingDoor(std::function<uint64_t()> runningCount, QObject* parent = nullptr);
  ~UpdatingDoor() override;

  uint32_t Open(const std::string& path = {});
  kestrix::UpdatingEndpoint& endpoint() { return endpoint_; }

 private:
  std::function<uint64_t()> runningCount_;
  kestrix::UpdatingEndpoint endpoint_;
  QSocketNotifier* notifier_ = nullptr;
};
