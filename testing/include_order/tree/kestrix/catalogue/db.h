// Include-order fixture: only its includes matter.
#pragma once
#include "kestrix/common/host.h"
#include "host.h"
#include "db_row.h"
