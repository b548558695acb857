// main() of the window toolkit's tests. Widgets need a QApplication; the tests run without a
// display (offscreen) and read local times as a café in China does (TZ=CST-8, which needs no
// time-zone data). The numeric locale stays "C", as in the program.
#include <clocale>
#include <cstdlib>
#include <ctime>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "CST-8", 1);
  tzset();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
