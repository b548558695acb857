// The main-window step of kestrix: builds the main window over the program's services with its
// doors, runs it until Exit (the tray's "退出", or SIGTERM/SIGINT where no tray host exists),
// destroys it and returns the loop's code.
//
// Thread-safety: UI thread only.
#pragma once

namespace kestrix {
class InstanceClaim;
}

int RunMainWindow(const kestrix::InstanceClaim& claim);
