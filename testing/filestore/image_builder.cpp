/*
 * Turns a list of file specs into the bytes of an image: an 80-byte header, 40-byte sector
 * records, 32-byte file records, a folder table, then the folder and file strings. build_image
 * lays all this out and seals it with a CRC and an MD5, mark_complete sets the state on a copy,
 * and make_container wraps an image in a compressed stream with its own CRC. write_folder chains
 * the three and stores the results beside the files' contents. The refresh functions serve tests
 * that alter sealed bytes.
 */
#include "testing/filestore/image_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "enginecommon/crc32c.h"
#include "enginecommon/md5.h"
#include "platform/text.h"

namespace testimg {
namespace {

// Offsets count bytes and the copy keeps the host's byte order. The buffer must already reach past
// the value, since none of these helpers grows it.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }
uint32_t get32(const std::vector<uint8_t>& b, size_t at) { uint32_t v; std::memcpy(&v, &b[at], 4); return v; }
uint64_t get64(const std::vector<uint8_t>& b, size_t at) { uint64_t v; std::memcpy(&v, &b[at], 8); return v; }

// Folds ASCII letters only, so the folder order does not depend on a locale.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; }
bool folded_less(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

size_t put_string(std::vector<uint8_t>& b, size_t at, const std::u16string& s) {
  std::memcpy(&b[at], s.data(), 2 * s.size());
  return at + 2 * s.size() + 2;  // terminator already zero
}

// Smallest period (1..36) the data repeats with, or 0.
uint32_t pattern_period(const std::string& d) {
  // Zeros give 1 and "ababab..." gives 2. A string no longer than p passes trivially, so the
  // caller asks only about sectors longer than 36 bytes.
  for (uint32_t p = 1; p <= 36; ++p) {
    bool ok = true;
    for (size_t i = p; i < d.size() && ok; ++i) ok = d[i] == d[i - p];
    if (ok) return p;
  }
  return 0;
}

// Covers the tables from the folder table to the padded end, then each file record without its
// bytes 4-7. Leaving out that state word, and the sector records altogether, lets mark_complete
// change an image without making the CRC stale.
uint32_t table_crc(const std::vector<uint8_t>& b) {
  const uint32_t files = get32(b, 48), count = get32(b, 64), end = files + get32(b, 52);
  const uint32_t strings = files + 32 * count;
  uint32_t crc = crc32c(0xFFFFFFFFu, &b[strings], end - strings);
  for (uint32_t i = 0; i < count; ++i) {
    crc = crc32c(crc, &b[files + 32 * i], 4);
    crc = crc32c(crc, &b[files + 32 * i + 8], 24);
  }
  return crc;
}

}  // namespace

std::vector<uint8_t> build_image(const ImageSpec& spec) {
  // Folder strings: the root, every extra folder, every folder of a file and their ancestors.
  std::vector<std::u16string> folders{u""};
  // For "a\b" this adds "a" and then "a\b"; the search keeps each string once, in the order first
  // seen.
  auto add_folder = [&](const std::u16string& f) {
    for (size_t i = 0; i <= f.size(); ++i) {
      if (i == f.size() || f[i] == u'\\') {
        std::u16string part = f.substr(0, i);
        if (!part.empty() && std::find(folders.begin(), folders.end(), part) == folders.end())
          folders.push_back(part);
      }
    }
  };
  for (auto& f : spec.folders) add_folder(f);
  for (auto& f : spec.files) add_folder(f.folder);

  auto size_of = [](const FileSpec& f) { return f.synthetic_size ? f.synthetic_size : uint64_t{f.data.size()}; };
  std::vector<size_t> order(spec.files.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Records go by falling size, ties in walk order. Files above 36 bytes therefore own the lowest
  // sector numbers, which last_data below relies on.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return size_of(spec.files[a]) > size_of(spec.files[b]); });

  uint64_t sectors = 0;
  // An empty file still takes one sector; 32,768 bytes take one and 32,769 take two. The fill
  // loops below and mark_complete use the same formula and must agree with it.
  for (auto& f : spec.files) sectors += size_of(f) <= 32768 ? 1 : (size_of(f) + 32767) / 32768;
  const size_t file_table = 80 + 40 * sectors;
  const size_t string_table = file_table + 32 * spec.files.size();
  const size_t trailer = string_table + 4 * folders.size();
  size_t strings_size = 0;
  for (auto& s : folders) strings_size += 2 * s.size() + 2;
  size_t names_size = 0;
  for (auto& f : spec.files) names_size += 2 * f.name.size() + 2;
  const size_t names = trailer + 8 + strings_size;
  const size_t raw_tables = names + names_size - file_table;
  const size_t tables = (raw_tables + 7) / 8 * 8;
  // Every size is known by now, so the buffer is allocated once and offsets into it stay fixed;
  // the zero fill supplies the string terminators and the padding.
  std::vector<uint8_t> b(file_table + tables, 0);

  // Folder strings in the order found, table entries sorted.
  std::map<std::u16string, size_t> folder_pos;
  size_t at = trailer + 8;
  for (auto& s : folders) {
    folder_pos[s] = at;
    at = put_string(b, at, s);
  }
  std::vector<std::u16string> sorted = folders;
  std::stable_sort(sorted.begin(), sorted.end(), folded_less);
  for (size_t i = 0; i < sorted.size(); ++i) {
    const size_t entry = string_table + 4 * i;
    // The offset counts from this entry, not from the image start; a file record's string offsets
    // likewise count from the start of the record.
    put32(b, entry, static_cast<uint32_t>(folder_pos[sorted[i]] - entry));
  }
  put32(b, trailer, spec.path_size_hint);
  put32(b, trailer + 4, static_cast<uint32_t>(names - string_table));
  // Names in walk order.
  std::vector<size_t> name_pos(spec.files.size());
  at = names;
  for (size_t i = 0; i < spec.files.size(); ++i) {
    name_pos[i] = at;
    at = put_string(b, at, spec.files[i].name);
  }

  uint64_t sector = 0, total = 0, last_data = 0;
  for (size_t r = 0; r < order.size(); ++r) {
    const FileSpec& f = spec.files[order[r]];
    const size_t rec = file_table + 32 * r;
    put32(b, rec, static_cast<uint32_t>(sector));
    put32(b, rec + 4, 0xF0000000u);
    const uint64_t size = size_of(f);
    put64(b, rec + 8, size);
    put32(b, rec + 16, f.mtime);
    put32(b, rec + 20, f.attributes);
    put32(b, rec + 24, static_cast<uint32_t>(folder_pos[f.folder] - rec));
    put32(b, rec + 28, static_cast<uint32_t>(name_pos[order[r]] - rec));
    const uint64_t n = size <= 32768 ? 1 : (size + 32767) / 32768;
    for (uint64_t k = 0; k < n && f.synthetic_size != 0; ++k, ++sector) {
      const size_t s = 80 + 40 * sector;
      const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(size - k * 32768, 32768));
      // Four made-up words that differ from sector to sector, so no data has to exist or be
      // hashed.
      for (int i = 0; i < 32; i += 8) put64(b, s + i, (sector + 1) * 0x9E3779B97F4A7C15ull * (i + 1));
      put32(b, s + 36, len);
    }
    // Only one of the two loops runs for a given file. A body of 70,000 bytes makes sectors of
    // 32,768, 32,768 and 4,464.
    for (uint64_t k = 0; k < n && f.synthetic_size == 0; ++k, ++sector) {
      const std::string part = f.data.substr(k * 32768, 32768);
      const size_t s = 80 + 40 * sector;
      const uint32_t len = static_cast<uint32_t>(part.size());
      uint32_t period = 0;
      // Up to 36 bytes fit in the record itself, a repeating sector keeps its first 36 bytes, and
      // the others get an MD5 in bytes 0-15.
      if (len <= 36) {
        std::memcpy(&b[s], part.data(), len);
        period = len;
      } else if ((period = pattern_period(part)) != 0) {
        std::memcpy(&b[s], part.data(), 36);
      } else {
        md5_digest(part.data(), len, &b[s]);
      }
      // The length fits in bytes 36-37 and the period goes to byte 39, which leaves byte 38 free
      // for flags. The nine bytes "volume=7\n" give 0x09000009.
      put32(b, s + 36, len | (period << 24));
    }
    total += size;
    // Ends as the last sector of the smallest file above 36 bytes, and stays 0 when there is no
    // such file.
    if (size > 36) last_data = sector - 1;
  }

  put32(b, 32, 0x06A62820);
  put32(b, 36, spec.created_time);
  put32(b, 40, spec.resource_id);
  put32(b, 48, static_cast<uint32_t>(file_table));
  put32(b, 52, static_cast<uint32_t>(tables));
  put64(b, 56, total);
  put32(b, 64, static_cast<uint32_t>(spec.files.size()));
  put32(b, 68, static_cast<uint32_t>(folders.size()));
  put32(b, 72, static_cast<uint32_t>(last_data));
  put32(b, 76, static_cast<uint32_t>(sectors));
  // The CRC reads the offsets and the count stored just above, and the MD5 covers the CRC, so
  // these two steps come last and in this order.
  put32(b, 44, table_crc(b));
  md5_digest(&b[32], b.size() - 32, &b[0]);
  return b;
}

// Works on its own copy and keeps bytes 0-15, so the complete image still carries the ContentId of
// the normalised one.
std::vector<uint8_t> mark_complete(std::vector<uint8_t> b) {
  const uint32_t files = get32(b, 48), count = get32(b, 64);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t rec = files + 32 * i;
    put32(b, rec + 4, 0);
    const uint64_t size = get64(b, rec + 8);
    if (size <= 36) continue;
    const uint64_t n = size <= 32768 ? 1 : (size + 32767) / 32768;
    for (uint64_t k = 0; k < n; ++k) b[80 + 40 * (get32(b, rec) + k) + 38] |= 0x80;
  }
  return b;
}

std::vector<uint8_t> make_container(const std::vector<uint8_t>& image) {
  // compressBound gives the worst case; compress2 replaces it with the real length, to which the
  // buffer is then cut.
  uLongf packed = compressBound(image.size());
  std::vector<uint8_t> c(16 + packed);
  if (compress2(&c[16], &packed, image.data(), image.size(), 6) != Z_OK) throw std::runtime_error("compress");
  c.resize(16 + packed);
  put32(c, 0, 0x06A62820);
  put32(c, 8, static_cast<uint32_t>(image.size()));
  put32(c, 12, static_cast<uint32_t>(packed));
  refresh_container_crc(c);
  return c;
}

// Leaves the MD5 in bytes 0-15 as it was.
void refresh_table_crc(std::vector<uint8_t>& image) { put32(image, 44, table_crc(image)); }

void refresh_container_crc(std::vector<uint8_t>& c) {
  // Covers the two length fields and the stream. The extent comes from the stored stream length,
  // so that field must be set first, and a tail appended later does not count.
  put32(c, 4, crc32c(0xFFFFFFFFu, &c[8], uint64_t{get32(c, 12)} + 8));
}

std::string tag_file(const std::string& root, const std::string& ext) {
  return root + "/a17e3c95d20b4f68e91c7d04b6a25f3e/a17e3c95d20b4f68e91c7d04b6a25f3e" + ext;
}

// A file that cannot be opened reads as empty, as in read_text.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string log_text(const std::string& path) {
  const std::string bytes = read_text(path);
  std::string out;
  // Starts after the two mark bytes, takes the low byte of each unit first and drops an odd byte
  // at the end.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
  return out;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Keeps the low byte of each draw, one draw per byte.
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

void write_file(const std::string& path, const void* data, size_t len) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(len));
}

std::string disk_path(std::u16string image_path) {
  std::replace(image_path.begin(), image_path.end(), u'\\', u'/');
  return platform::utf16ToUtf8(image_path);
}

std::string disk_path(const FileSpec& f) { return disk_path(f.folder.empty() ? f.name : f.folder + u"\\" + f.name); }

std::vector<uint8_t> write_folder(const std::string& root, const ImageSpec& spec) {
  for (auto& f : spec.files) write_file(root + "/" + disk_path(f), f.data.data(), f.data.size());
  for (auto& d : spec.folders) std::filesystem::create_directories(root + "/" + disk_path(d));
  std::vector<uint8_t> image = build_image(spec);
  std::vector<uint8_t> fpt = mark_complete(image);
  // Pads to a multiple of 4,096: 4,097 bytes become 8,192, while 4,096 stay as they are.
  fpt.resize((fpt.size() + 4095) / 4096 * 4096, 0);
  write_file(tag_file(root, ".fpt"), fpt.data(), fpt.size());
  std::vector<uint8_t> tor = make_container(image);
  tor.resize(tor.size() + 8, 0);
  write_file(tag_file(root, ".tor"), tor.data(), tor.size());
  return std::vector<uint8_t>(image.begin(), image.begin() + 16);
}

std::string hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace testimg
