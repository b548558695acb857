// main() of the remote-deletion tests: a private network first, while the process is still
// single-threaded (the game-menu server's fixed port 12200), then offscreen widgets for the page
// whose hook starts the thread, in China's time zone with the numeric locale kept at "C".
#include <clocale>
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

#include "testing/netns/private_network.h"

int main(int argc, char** argv) {
  testing::enterPrivateNetwork();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "CST-8", 1);
  tzset();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
