// Test helper: writes small zip archives byte by byte, with hooks to damage any field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::test {

// One entry to write. The defaults give a valid deflated file, and an optional left empty means
// that the true value is written.
struct ZipBuildEntry {
  std::string name;
  std::string data;
  uint16_t method = 8;                  // 0 stored, 8 deflated
  uint32_t dosDateTime = 0x5A8F6B2C;    // 2025-04-15 13:25:24
  uint32_t externalAttributes = 0x81A40000;  // -rw-r--r--
  std::string localExtra;
  // Damage: values written instead of the true ones.
  std::optional<uint16_t> localMethod;
  // Changes the length field only; the name itself is still written whole.
  std::optional<uint16_t> localNameLength;
  std::optional<uint32_t> crc;              // both headers
  std::optional<uint32_t> uncompressedSize;  // both headers
  // CRC and uncompressed size still come from data, while the compressed size is that of the
  // payload.
  std::optional<std::string> payload;       // replaces the packed data
};

// Values of the end record. The defaults describe the archive truthfully; entriesHere replaces
// just the first of the two entry counts.
struct ZipBuildEnd {
  uint16_t disk = 0;
  uint16_t centralDisk = 0;
  std::optional<uint16_t> entriesHere;
  std::optional<uint32_t> centralOffset;
};

// Low byte first, as zip fields are stored: 0x5455 becomes 0x55, 0x54.
inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xFFFF));
  put16(s, static_cast<uint16_t>(v >> 16));
}

inline std::string rawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib header and trailer, which is the
  // form zip entries hold.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so one call with Z_FINISH can complete the stream;
  // the string is cut to the real size afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t crcOf(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// An archive of the entries, preceded by `prefix`.
inline std::string buildZip(const std::vector<ZipBuildEntry>& entries, const std::string& prefix = "",
                            const ZipBuildEnd& end = {}) {
  std::string body, central;
  for (const auto& e : entries) {
    std::string packed = e.payload ? *e.payload : (e.method == 8 ? rawDeflate(e.data) : e.data);
    uint32_t crc = e.crc.value_or(crcOf(e.data));
    uint32_t size = e.uncompressedSize.value_or(static_cast<uint32_t>(e.data.size()));
    // Counted from the start of the body, not of the block, so offsets ignore a prefix and the
    // reader has to work out the shift itself.
    uint32_t offset = static_cast<uint32_t>(body.size());
    put32(body, 0x04034B50);
    put16(body, 20);
    put16(body, 0);
    // Only the local header gets the false method; the central directory below keeps e.method.
    put16(body, e.localMethod.value_or(e.method));
    put32(body, e.dosDateTime);
    put32(body, crc);
    put32(body, static_cast<uint32_t>(packed.size()));
    put32(body, size);
    put16(body, e.localNameLength.value_or(static_cast<uint16_t>(e.name.size())));
    put16(body, static_cast<uint16_t>(e.localExtra.size()));
    body += e.name + e.localExtra + packed;

    put32(central, 0x02014B50);
    put16(central, 0x031E);
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put32(central, e.dosDateTime);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(packed.size()));
    put32(central, size);
    put16(central, static_cast<uint16_t>(e.name.size()));
    // The central header announces no extra field: localExtra exists in the local header alone, so
    // a time read from it must have come from there.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.externalAttributes);
    put32(central, offset);
    central += e.name;
  }
  std::string out = prefix + body + central;
  put32(out, 0x06054B50);
  put16(out, end.disk);
  put16(out, end.centralDisk);
  put16(out, end.entriesHere.value_or(static_cast<uint16_t>(entries.size())));
  put16(out, static_cast<uint16_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  // Like the entry offsets, this leaves out the prefix. With a prefix of 5000 bytes the directory
  // really starts at 5000 + body.size().
  put32(out, end.centralOffset.value_or(static_cast<uint32_t>(body.size())));
  // No archive comment follows, so the end record is the last 22 bytes of the block.
  put16(out, 0);
  return out;
}

}  // namespace kestrix::test
