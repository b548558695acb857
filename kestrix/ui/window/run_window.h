// RunWindowUntilExit: the main window's whole life in a program (kestrix and "kxui show window"):
// the settings-dialog hook installed (UiInvoker), the window built over the given services and
// initialised, the loop run until Exit (退出 in the tray's or the window's menu, SIGTERM or
// SIGINT), then the hook removed and the window destroyed.
//
// Contract:
//  - The hook lives from before the window's initialisation (the downloading page starts the
//    download task manager, whose dispatch thread opens 系统配置 while no game disk is configured)
//    until the loop has ended; a dialog call still queued then returns -1 to its caller.
//  - A window that cannot be initialised is logged and the loop is not run (code 0).
//  - Returns the loop's code after "main window destroyed" is logged.
//
// Thread-safety: UI thread only, once per process at a time.
#pragma once

#include "kestrix/ui/window/window_services.h"

int RunWindowUntilExit(WindowServices services);
