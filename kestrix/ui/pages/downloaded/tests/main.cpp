// main() of the downloaded page's tests: a private network first, while the process is still
// single-threaded (the game-menu server's fixed ports), then offscreen widgets in China's time
// zone (TZ=CST-8 needs no time-zone data) with the numeric locale kept at "C".
#include <clocale>
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

#include "testing/netns/private_network.h"

int main(int argc, char** argv) {
  testing::enterPrivateNetwork();
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "CST-8", 1);
  tzset();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
