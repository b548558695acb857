// kestrix: the café's game-server program.
#include "kestrix/ui/app/kestrix_app.h"
#include "kestrix/ui/app/program/window_step.h"

int main(int argc, char** argv) {
  KestrixSteps steps;
  // The other steps stay empty, so RunKestrix uses the engine's functions and the real dialog.
  steps.runMainWindow = RunMainWindow;
  ExitKestrix(RunKestrix(argc, argv, std::move(steps)));
}
