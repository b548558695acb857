// WritePageShots: pictures of a window's pages for the evidence of end-to-end runs (the test
// hooks' picture request of the activation door). The pages are the tabs of the first tab
// control inside the window; each is drawn at the size of the tab area as it stands, the hidden
// ones too, without changing the selected tab (a tab change would tell the page it was shown).
//
// Contract: writes "<folder>/page<i>.png" for every tab i, in tab order, then
// "<folder>/window.png" of the whole window, and returns the number of pages written as text;
// "ERROR <why>" when the folder is not an existing directory, the window holds no tab control
// or a picture cannot be written (pictures written before it stay).
//
// Thread-safety: UI thread only.
#pragma once

#include <string>

class QWidget;

std::string WritePageShots(QWidget& window, const std::string& folder);
