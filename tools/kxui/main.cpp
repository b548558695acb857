// kxui: development CLI of kestrix's window toolkit. One cmd_<group>.cpp per command group.
#include <clocale>
#include <cstdlib>

#include <QApplication>

#include "kestrix/ui/shell/qt_chinese.h"
#include "tools/cli/cli_main.h"

int main(int argc, char** argv) {
  // Without a display the commands still work: they draw offscreen.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName("kxui");
  // QApplication set the locale from the environment; numbers stay in the "C" form.
  std::setlocale(LC_NUMERIC, "C");
  InstallQtChinese();
  return cli::runMain("kxui", argc, argv);
}
