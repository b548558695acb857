/*
 * Plays the serving side of the protocol for one container and its folder, with faults switched on
 * by options. open() must succeed first: it loads the container into memory and opens the folder.
 * answer() then loops over the requests of one connection, builds a payload by request type and
 * sends it through reply(), which applies the faults in length and id, while range() damages
 * sector data. mutex_ keeps the folder calls of several connections apart.
 */
#include "testing/fake-peer/seeder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "swarmelcore/folder/open_folder_exports.h"

namespace fakepeer {

namespace {
constexpr uint32_t kSectorBytes = 32768;
constexpr const char* kTag = "a17e3c95d20b4f68e91c7d04b6a25f3e";
}  // namespace

Seeder::~Seeder() {
  if (folder_) fs_close_folder(folder_);
}

uint32_t Seeder::open() {
  std::ifstream in(options_.folder + "/" + kTag + "/" + kTag + ".tor", std::ios::binary);
  container_.assign(std::istreambuf_iterator<char>(in), {});
  // A file that cannot be opened also reads as empty, so both cases end here.
  if (container_.empty()) return 2;
  if (options_.forgeContainer) {
    std::vector<uint8_t> forged;
    if (!forgeContainer(container_, forged)) return 13;
    container_ = std::move(forged);
  }
  return fs_open_folder(options_.id.data(), options_.folder.c_str(), nullptr, 0, 0, &folder_);
}

bool Seeder::reply(Conn& conn, Header header, const std::vector<uint8_t>& payload) {
  size_t length = payload.size();
  // Without announceLength the header agrees with the cut: of 1,000 bytes, 500 are announced and
  // sent. With it, the announced and the sent length can differ.
  if (options_.shortPayload && length > 1) length /= 2;
  header.length = options_.announceLength && !payload.empty() ? *options_.announceLength : uint32_t(length);
  if (options_.wrongId) header.id[0] ^= 0xFF;
  uint8_t bytes[32];
  encodeHeader(header, bytes);
  return conn.sendAll(bytes, 32, length ? payload.data() : nullptr, length);
}

std::vector<uint8_t> Seeder::range(const Header& request) {
  const bool corrupt = options_.corruptSector != -1;
  folder_range r{};
  std::memcpy(r.content_id, request.id.data(), 16);
  r.first_sector = uint32_t(request.argument);
  r.last_sector = uint32_t(request.argument >> 32);
  // Damage needs the plain bytes, where a sector's offset can be computed, so the range is read
  // unpacked and packed afterwards if the request asked for that.
  r.flags = corrupt ? 0 : request.flags & 1;
  std::vector<uint8_t> out;
  {
    std::lock_guard g(mutex_);
    if (folder_->read_range(&r) != 0) return out;
  }
  out.assign(static_cast<uint8_t*>(r.buffer), static_cast<uint8_t*>(r.buffer) + r.byte_length);
  fs_release_folder_range(&r);
  if (corrupt) {
    // The counter is 64 bits wide because a last sector of 0xFFFFFFFF would make a 32-bit one wrap
    // and never end.
    for (uint64_t k = r.first_sector; k <= r.last_sector; ++k) {
      // With a first sector of 5, sector 7 starts at 65,536; one flipped byte there spoils it.
      const uint64_t at = (k - r.first_sector) * kSectorBytes;
      if (at < out.size() && (options_.corruptSector == SeedOptions::kAllSectors || int64_t(k) == options_.corruptSector))
        out[at] ^= 0xFF;
    }
    if (request.flags & 1) out = packRange(out);
  }
  // Encryption goes over the packed form, so the receiver must decrypt before it inflates.
  if (request.flags & 0x0100) rc4(options_.key, out.data(), out.size());
  return out;
}

void Seeder::answer(Conn& conn) {
  for (;;) {
    uint8_t bytes[32];
    const int64_t got = conn.receive(bytes, 32, 3600 * 1000);
    if (got != 32) {
      if (got >= 8 && !options_.quiet) std::printf("bad request (%lld bytes)\n", static_cast<long long>(got));
      return;
    }
    const Header request = decodeHeader(bytes);
    const bool known = request.type <= 3 || request.type == 123;
    if (request.length != 0 || !known) {
      if (!options_.quiet) std::printf("bad request\n");
      return;
    }
    const bool ours = request.id == options_.id;
    // The reply echoes the request's type, flags, id and argument unless a case changes them. An
    // id that is not ours still gets a reply, with no payload.
    Header header = request;
    std::vector<uint8_t> payload;
    switch (request.type) {
      case 0:
        header.argument = ours ? container_.size() : 0;
        break;
      case 123:
        header.argument = 0;
        if (ours) payload = checksumList(container_);
        break;
      case 1: {
        const uint64_t offset = uint32_t(request.argument), length = request.argument >> 32;
        // A request may run past the end by up to 4,659 bytes and is then clipped. For a container
        // of 10,000, offset 8,000 with length 6,000 yields 2,000 bytes; length 7,000 yields none.
        if (ours && offset < container_.size() && offset + length < container_.size() + 4660) {
          const uint64_t n = std::min<uint64_t>(length, container_.size() - offset);
          payload.assign(container_.begin() + long(offset), container_.begin() + long(offset + n));
        }
        break;
      }
      case 2:
        if (ours) {
          std::lock_guard g(mutex_);
          folder_summary summary{};
          if (folder_->get_summary(&summary) == 0) {
            // Sized with room to spare, 23 bytes for 100 sectors, then cut to the count the folder
            // reports.
            payload.resize((uint64_t{summary.sector_count} + 88) / 8);
            uint32_t n = 0;
            folder_->get_present_bitmap(payload.data(), &n);
            payload.resize(n);
          }
        }
        break;
      case 3:
        // One line per range asked, so that a script can tell whether a peer is still asked.
        if (!options_.quiet) {
          std::printf("range %u-%u\n", unsigned(request.argument), unsigned(request.argument >> 32));
          std::fflush(stdout);
        }
        if (ours) payload = range(request);
        break;
    }
    if (!reply(conn, header, payload)) return;
  }
}

}  // namespace fakepeer
