// The batch-add dialog for kxui: over the demonstration data, games with torrent images on
// disks D and E and a small catalogue, shown after a finished search; over a data folder given
// with --datadir, that folder's database and its kept catalogue ("history"), not yet searched.
// Thread-safety: UI thread only.
#pragma once

#include <memory>

class QWidget;

std::unique_ptr<QWidget> MakeBatchAddShot();
