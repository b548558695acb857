// A private network for tests: a user + network namespace of the test process alone, with "lo"
// up, so that servers of a test listen on fixed loopback ports (the real ones: 12200, 5762, ...)
// without colliding with other tests running at the same time.
//
// enterPrivateNetwork() must run while the process is still single-threaded (first thing in
// main): the kernel refuses a user namespace to a multi-threaded process. When namespaces are not
// permitted it reports why on stderr and the process stays in the shared network; the tests then
// get ephemeral ports from testPort(). Thread-safety: call once, before any thread starts; the
// queries are safe from any thread afterwards.
#pragma once

#include <cstdint>

namespace testing {

// true when the process now runs in its own network namespace with loopback up.
bool enterPrivateNetwork();

// Whether enterPrivateNetwork() succeeded.
bool inPrivateNetwork();

// `fixed` inside a private network, else 0 (let the server pick a free port and ask it).
uint16_t testPort(uint16_t fixed);

}  // namespace testing
