// Include-order fixture: only its includes matter.
#pragma once
#include "swarmelcore/base/pool.h"
#include "enginecommon/light_lock.h"
