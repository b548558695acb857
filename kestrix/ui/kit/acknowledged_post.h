// PostUntilAcknowledged: how a page's worker thread hands a result over to the UI thread. The
// message telling the page may be lost or come while the page cannot take it, so it is posted
// again until the page acknowledges the hand-over or the thread is told to quit.
//
// Contract: post() is called; when it returns false the call ends. Otherwise it waits up to
// repostMs for quit or ack (neither is reset here) and ends when either is signalled, else
// calls post() again.
//
// Thread-safety: on the worker thread; quit and ack are set from any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {
class Waitable;
}

void PostUntilAcknowledged(platform::Waitable& quit, platform::Waitable& ack, uint32_t repostMs,
                           const std::function<bool()>& post);
