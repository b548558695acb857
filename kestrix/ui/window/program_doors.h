// The program's doors for the main window: KestrixDoors (the updating door, "no game is
// updating", the activation door, the auto-updater, the diskless-server version) behind the
// window's WindowDoors seam. The window arms its version timer itself, so the doors' own
// arming is a no-op here.
//
// Contract: the claim (kestrix::ClaimInstance, taken where the program starts) must outlive the
// returned object. Thread-safety: UI thread only.
#pragma once

#include <memory>

#include "kestrix/ui/window/window_services.h"

namespace kestrix {
class InstanceClaim;
}

std::shared_ptr<WindowDoors> MakeProgramDoors(const kestrix::InstanceClaim& claim);
