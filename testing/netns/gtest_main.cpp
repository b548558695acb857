// main() of test programs whose servers listen on fixed loopback ports: enters a private network
// first, while the process is single-threaded, then runs the tests.
#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/netns/private_network.h"

int main(int argc, char** argv) {
  testing::enterPrivateNetwork();
  // Loopback tests must never be routed through a proxy the environment names.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
