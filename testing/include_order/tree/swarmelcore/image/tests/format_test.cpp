// Include-order fixture: only its includes matter.
#pragma once
#include "swarmelcore/folder/open.h"
#include "testing/fixture.h"
#include "swarmelcore/image/format.h"
