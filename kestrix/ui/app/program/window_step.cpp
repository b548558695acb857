/*
 * Joins the program's window services with doors made from the instance claim and runs the window
 * on them.
 */
#include "kestrix/ui/app/program/window_step.h"

#include "kestrix/ui/window/program_doors.h"
#include "kestrix/ui/window/run_window.h"

int RunMainWindow(const kestrix::InstanceClaim& claim) {
  WindowServices services = ProgramWindowServices();
  services.doors = MakeProgramDoors(claim);
  return RunWindowUntilExit(std::move(services));
}
