// Include-order fixture: only its includes matter.
#pragma once
#include "kestrix/catalogue/db.h"
