// The downloading page over the real download task manager and the scripted engine, for kxui.
// Thread-safety: UI thread only.
#pragma once

#include <memory>

class QWidget;

std::unique_ptr<QWidget> MakeDownloadingPageDemo();
