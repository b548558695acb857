// Synchronisation objects: Event (manual/auto reset), Semaphore and the waits over them
// (Waitable::wait, waitForMultiple with the lowest-signalled-index rule). See each header for its
// contract; all of them are safe to use from any thread.
#pragma once

#include "platform/event.h"
#include "platform/semaphore.h"
#include "platform/waitable.h"
