/*
 * Connects the updating endpoint's socket to Qt's event loop: Open binds it and sets a read
 * notifier on its descriptor, and when that fires the pending requests are served with the count
 * of that moment.
 */
#include "kestrix/ui/doors/updating_door.h"

#include <QSocketNotifier>

#include "kestrix/common/log.h"

UpdatingDoor::UpdatingDoor(std::function<uint64_t()> runningCount, QObject* parent)
    : QObject(parent), runningCount_(std::move(runningCount)) {}

UpdatingDoor::~UpdatingDoor() {
  // Deleted here because the QObject base would delete its children only after endpoint_ is
  // destroyed, while the notifier still watches the endpoint's descriptor.
  delete notifier_;
  notifier_ = nullptr;
}

uint32_t UpdatingDoor::Open(const std::string& path) {
  // A repeated Open drops the old notifier before the endpoint it watches is opened again.
  delete notifier_;
  notifier_ = nullptr;
  if (const uint32_t rc = kestrix::UpdatingEndpoint::Open(endpoint_, path)) {
    kxlog()->error("updating door not opened, error {}", rc);
    return rc;
  }
  notifier_ = new QSocketNotifier(endpoint_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    endpoint_.ServePending([this] { return runningCount_ ? runningCount_() : 0; });
  });
  return 0;
}
