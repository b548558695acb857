// kxui's game pages over a real catalogue: `kxui show page NAME [--datadir D] [--now S]` and
// `kxui shot page NAME [--datadir D] [--now S] --out F.png`, NAME being all, recent or
// undownloaded. The three game-list pages sit in a main frame as in the program, fed by the
// all-games page's loader from D's kestrix.dat; --now sets the clock of the recently-added
// page (seconds since 1970), so an older catalogue still shows recent games.
// Thread-safety: UI thread only.
#pragma once

#include <string>
#include <vector>

// Both take the arguments after "show" or "shot" (starting with "page") and the data folder of
// the global --datadir option, which a --datadir after NAME overrides.
int ShowPage(const std::string& dataDir, const std::vector<std::string>& args);
int ShotPage(const std::string& dataDir, const std::vector<std::string>& args);
