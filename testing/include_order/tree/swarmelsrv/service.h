// Include-order fixture: only its includes matter.
#pragma once
#include "swarmelcore/image/format.h"
#include "swarmelrpc/frame.h"
#include "swarmelapi/swarmelapi.h"
