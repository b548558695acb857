/*
 * Ties the activation endpoint to the Qt event loop: Listen opens it and watches its descriptor,
 * and OnReadable takes what has arrived and runs the handlers. The claim is held by reference and
 * must outlive this object.
 */
#include "kestrix/ui/doors/instance_door.h"

#include <QSocketNotifier>

#include "kestrix/common/log.h"

InstanceDoor::InstanceDoor(const kestrix::InstanceClaim& claim, std::function<void()> activate, QObject* parent)
    : QObject(parent), claim_(claim), activate_(std::move(activate)) {}

// Left to QObject's child cleanup, the notifier would be deleted only after endpoint_ was already
// gone.
InstanceDoor::~InstanceDoor() {
  // The notifier must not outlive the descriptor it watches.
  delete notifier_;
  notifier_ = nullptr;
}

uint32_t InstanceDoor::Listen() {
  // A repeated call drops the old watcher before its endpoint is reopened; a failed open leaves
  // none.
  delete notifier_;
  notifier_ = nullptr;
  if (const uint32_t rc = kestrix::ActivationEndpoint::Open(endpoint_, claim_)) {
    kxlog()->error("activation door not opened, error {}", rc);
    return rc;
  }
#ifdef KX_TEST_HOOKS
  if (shot_) endpoint_.AcceptShots();
#endif
  notifier_ = new QSocketNotifier(endpoint_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
  return 0;
}

void InstanceDoor::OnReadable() {
  std::vector<kestrix::ShotRequest> shots;
  const size_t activations = endpoint_.TakeActivations(&shots);
  // Several starts in a row raise the window once.
  if (activations > 0 && activate_) activate_();
  for (const auto& request : shots) {
    const std::string answer = shot_(request.folder);
    kxlog()->info("pictures of the pages into {}: {}", request.folder, answer);
    if (const uint32_t rc = endpoint_.ReplyShot(request, answer))
      kxlog()->warn("picture request not answered, error {}", rc);
  }
}
