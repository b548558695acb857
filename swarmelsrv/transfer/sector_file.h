// The file of a folder that holds a sector of its image, as a log line names it: read from the
// folder's container (<root>/<tag>/<tag>.tor), whose files, in sector order, hold their sectors
// one after the other (a file of 36 bytes or less holds none).
//
// Contract: sectorFile(root, sector) -> the file's path below the root with "/" separators, or
// "" when the container cannot be opened or no file holds the sector.
//
// Thread-safety: pure apart from reading the container.
#pragma once

#include <cstdint>
#include <string>

namespace swarmelsrv {

std::string sectorFile(const std::u16string& root, uint32_t sector);

}  // namespace swarmelsrv
