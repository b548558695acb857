// What the serving side of the peer protocol answers to the requests about a folder's torrent
// container (types 0, 123 and 1), from the files of the folder's metadata folder
// (metadata_io.h: opened beneath the root, never through a link). The caller has looked the
// folder up by ContentId; status is the low 4 bits of its status byte.
//
// Contract:
//  - torrentSize (type 0): the .tor file's size when status is 1..4 and the file opens, else 0.
//  - checksumListReply (type 123), only for status 1..4 (else empty): the .crc file as it
//    stands when it opens and holds at most kMaxChecksumListBytes (a larger one is no list and
//    gives an empty reply); otherwise the list computed from a .tor of more than 63 bytes,
//    written to the .crc file (replaced atomically) and sent only when that write succeeded.
//    Empty for a smaller or missing container.
//  - torrentChunkReply (type 1, any status), offset and length as the request gives them:
//     1. with a .tor: offset < size and offset + length < size + 4660, both in 64-bit
//        arithmetic (the 32-bit sum of the wire form wraps), then at most
//        min(length, size - offset) bytes from offset;
//     2. without one, while the container is being fetched: the .crc (at most
//        kMaxChecksumListBytes) with a chunk size other than 0 must hold the entry of chunk
//        offset / C; then at most that chunk's length (C, the last one the rest of the listed
//        size), and no more than length, is read from .tor.download at offset, and sent only
//        when its CRC equals the entry.
//    Anything else gives an empty reply. No buffer is ever sized from the request's length
//    beyond what the file holds.
//
// Thread-safety: pure functions over the folder's files; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace swarmelsrv {

inline constexpr uint32_t kChunkLengthSlack = 4660;  // 0x1234

uint64_t torrentSize(std::u16string_view root, uint32_t status);
void checksumListReply(std::u16string_view root, uint32_t status, std::vector<uint8_t>& payload);
void torrentChunkReply(std::u16string_view root, uint32_t offset, uint32_t length, std::vector<uint8_t>& payload);

}  // namespace swarmelsrv
