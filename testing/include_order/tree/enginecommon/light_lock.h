// Include-order fixture: only its includes matter.
#pragma once
#include "platform/clock.h"
