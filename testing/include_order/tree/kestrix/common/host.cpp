// Include-order fixture: only its includes matter.
#pragma once
#include "swarmelapi/swarmelapi.h"
#include "swarmelapi/folder_client.h"
#include "kestrix/catalogue/db.h"
#include "include/msg/game.pb.h"
