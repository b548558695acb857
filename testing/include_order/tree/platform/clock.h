// Include-order fixture: only its includes matter.
#pragma once
#include "enginecommon/light_lock.h"
#include "include/msg/game.pb.h"
#include <vector>
