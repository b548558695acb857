// ActivateWindow: what a second start of kestrix does to the first one's window. The modal
// dialog the administrator has open, if any, is raised and activated (the window behind it
// cannot take input anyway); otherwise the window is shown in its normal state (also from
// hidden or minimised), raised and activated.
//
// Thread-safety: UI thread only.
#pragma once

class QWidget;

void ActivateWindow(QWidget* window);
