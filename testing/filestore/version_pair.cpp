/*
 * Builds two versions of a small folder tree that differ by one chosen change, and puts them on
 * disk in the state an update starts from. make_pair produces the specs, the byte counts the
 * change should lead to and any hints; hinted_image writes those hints into an image's sector
 * records. make_seed lays out a whole version, and install_for_update builds on it, then swaps the
 * metadata. diff_folder and inode_of tell what a folder holds afterwards.
 */
#include "testing/filestore/version_pair.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <cstring>
#include <random>
#include <string_view>

#include "enginecommon/md5.h"


namespace vpair {
namespace {

constexpr size_t kSector = 32768;

// Spends one draw per eight bytes, low byte first, so changing one body's size also changes the
// bodies drawn after it.
std::string random_bytes(std::mt19937_64& rng, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

testimg::FileSpec file(std::u16string folder, std::u16string name, std::string data) {
  testimg::FileSpec f;
  f.folder = std::move(folder);
  f.name = std::move(name);
  f.data = std::move(data);
  return f;
}

// Matches the name alone and ignores the folder. The pointer goes into spec.files, so adding a
// file may invalidate it.
testimg::FileSpec* find(testimg::ImageSpec& spec, const std::u16string& name) {
  for (auto& f : spec.files)
    if (f.name == name) return &f;
  return nullptr;
}

using testimg::disk_path;

}  // namespace

Pair make_pair(Change change, uint64_t seed, bool big) {
  std::mt19937_64 rng(seed);
  Pair p;
  auto& v1 = p.v1.files;
  // A braced list is evaluated from left to right, so a seed gives the same base each time. The
  // optional files are drawn after it and leave these bodies unchanged.
  v1 = {file(u"bin", u"game.exe", random_bytes(rng, 300000)),
        file(u"data", u"level1.pak", random_bytes(rng, 200000)),
        file(u"data", u"level2.pak", random_bytes(rng, 150000)),
        file(u"data\\maps", u"m1.dat", random_bytes(rng, 100000)),
        file(u"data\\maps", u"m2.dat", random_bytes(rng, 70000)),
        file(u"docs", u"readme.txt", random_bytes(rng, 5000)),
        file(u"docs", u"license.txt", random_bytes(rng, 40000)),
        file(u"sound", u"a.wav", random_bytes(rng, 33000)),
        file(u"sound", u"b.wav", random_bytes(rng, 45000)),
        file(u"sound", u"c.wav", random_bytes(rng, 60000)),
        file(u"", u"zeros.bin", std::string(70000, '\0')),
        file(u"", u"cfg.ini", "volume=7\n"),
        file(u"", u"empty.log", "")};
  if (big) v1.push_back(file(u"data", u"big.pak", random_bytes(rng, 16u << 20)));
  if (change == Change::kPatchFile || change == Change::kPatchNameElsewhere)
    v1.push_back(file(change == Change::kPatchFile ? u"#preupdate#" : u"data", u"#folder#patch#.dat",
                      random_bytes(rng, 4 * kSector)));
  p.v2 = p.v1;
  auto& v2 = p.v2;
  switch (change) {
    case Change::kUnchanged:
      break;
    case Change::kRenameFifth:
      for (const char16_t* name : {u"level1.pak", u"m2.dat", u"b.wav"}) {
        auto* f = find(v2, name);
        f->name = u"renamed_" + f->name;
        // Adds up to 200,000 + 70,000 + 45,000 = 315,000 bytes.
        p.renamed += f->data.size();
      }
      break;
    case Change::kRenameTwice: {
      auto* f = find(v2, u"level2.pak");
      // Copied, and the old entry renamed, before push_back can move the files and leave f
      // dangling.
      auto copy = *f;
      f->name = u"level2a.pak";
      copy.name = u"level2b.pak";
      v2.files.push_back(copy);
      p.renamed = 2 * copy.data.size();
      break;
    }
    case Change::kResize: {
      find(v2, u"game.exe")->data += random_bytes(rng, 50000);
      find(v2, u"level2.pak")->data.resize(100000);
      auto* l1 = find(v2, u"level1.pak");
      // Rewrites sector 3, bytes 98,304 to 131,071, and keeps the file's length, so the other
      // sectors still match.
      l1->data.replace(3 * kSector, kSector, random_bytes(rng, kSector));
      break;
    }
    case Change::kMoveFolder:
      find(v2, u"m1.dat")->folder = u"maps";
      p.renamed = 100000;
      break;
    case Change::kPatchFile:
    case Change::kPatchNameElsewhere: {  // only the one patch file is read as such
      const std::string& patch = find(v2, u"#folder#patch#.dat")->data;
      // Sectors 1-3 of the patch file become sectors 0-2 here, still on sector boundaries. The
      // data is built before push_back runs, which may invalidate the reference.
      v2.files.push_back(file(u"data", u"level3.pak", patch.substr(kSector, 3 * kSector) + random_bytes(rng, 9000)));
      (change == Change::kPatchFile ? p.patch : p.other) = 3 * kSector;
      break;
    }
    case Change::kFromOtherFiles: {
      const std::string& exe = find(v2, u"game.exe")->data;
      const std::string& l1 = find(v2, u"level1.pak")->data;
      // Takes sector 2 of one file and sector 0 of another as the new sectors 0 and 1, followed by
      // bytes found in no old file.
      v2.files.push_back(file(u"data", u"combo.pak",
                              exe.substr(2 * kSector, kSector) + l1.substr(0, kSector) + random_bytes(rng, 10000)));
      p.other = 2 * kSector;
      break;
    }
    case Change::kHinted: {
      auto* f = find(v2, u"level1.pak");
      f->data = random_bytes(rng, 1000) + f->data;  // 201,000 bytes: sectors 1-6 moved by 1,000
      // Sector 1 starts at 32,768 and holds the old bytes from 31,768 on. Sector 0 begins with new
      // bytes, so it gets no hint.
      for (uint32_t k = 1; k <= 6; ++k) p.hints.push_back({f->name, k, k * kSector - 1000});
      // Sectors 1-5 are full and sector 6 holds 201,000 - 196,608 = 4,392 bytes, which makes
      // 168,232.
      p.moved = 5 * kSector + (201000 - 6 * kSector);
      break;
    }
  }
  return p;
}

std::vector<uint8_t> hinted_image(const testimg::ImageSpec& spec, const std::vector<Hint>& hints) {
  std::vector<uint8_t> image = testimg::build_image(spec);
  if (hints.empty()) return image;
  uint32_t files, count;
  std::memcpy(&files, &image[48], 4);
  std::memcpy(&count, &image[64], 4);
  for (const Hint& h : hints) {
    for (uint32_t i = 0; i < count; ++i) {
      const size_t rec = files + 32 * i;
      uint32_t name_offset, first;
      std::memcpy(&name_offset, &image[rec + 28], 4);
      std::memcpy(&first, &image[rec], 4);
      const auto* name = reinterpret_cast<const char16_t*>(&image[rec + name_offset]);
      // The view ends at the string's terminator. The folder is not compared, so a hint applies to
      // each file of that name.
      if (std::u16string_view(name) != h.name) continue;
      uint8_t* sector = &image[80 + 40 * (first + h.sector)];
      sector[38] |= 0x10;
      // The offset is split into 16 low and 32 high bits: 97,304 is 0x17C18 and gives 0x7C18 and
      // 1. A sector with an MD5 uses only bytes 0-15, so bytes 30-35 are free for it.
      const uint16_t low = static_cast<uint16_t>(h.from);
      const uint32_t high = static_cast<uint32_t>(h.from >> 16);
      std::memcpy(sector + 30, &low, 2);
      std::memcpy(sector + 32, &high, 4);
    }
  }
  // The sector records count towards the MD5 but not towards the table CRC, so only the MD5 is
  // made again.
  md5_digest(&image[32], image.size() - 32, &image[0]);
  return image;
}

void make_seed(const std::string& root, const testimg::ImageSpec& spec, const std::vector<Hint>& hints) {
  testimg::write_folder(root, spec);
  // write_folder knows nothing of hints, so both metadata files are replaced by ones made from the
  // hinted image.
  if (!hints.empty()) {
    std::vector<uint8_t> image = hinted_image(spec, hints);
    std::vector<uint8_t> tor = testimg::make_container(image);
    testimg::write_file(testimg::tag_file(root, ".tor"), tor.data(), tor.size());
    std::vector<uint8_t> fpt = testimg::mark_complete(image);
    testimg::write_file(testimg::tag_file(root, ".fpt"), fpt.data(), fpt.size());
  }
  for (const auto& f : spec.files) {
    // Set after the last write to the files, which would change the times again; access and
    // modification time both get the recorded value.
    const timespec times[2] = {{static_cast<time_t>(f.mtime), 0}, {static_cast<time_t>(f.mtime), 0}};
    ::utimensat(AT_FDCWD, (root + "/" + disk_path(f)).c_str(), times, 0);
  }
}

void install_for_update(const std::string& root, const Pair& p) {
  make_seed(root, p.v1);
  // Moves v1's complete image aside before v2's container overwrites v1's ".tor"; no ".fpt" is
  // left.
  std::filesystem::rename(testimg::tag_file(root, ".fpt"), testimg::tag_file(root, ".fpt.bak"));
  std::vector<uint8_t> tor = testimg::make_container(hinted_image(p.v2, p.hints));
  tor.resize(tor.size() + 8, 0);
  testimg::write_file(testimg::tag_file(root, ".tor"), tor.data(), tor.size());
}

std::string diff_folder(const std::string& root, const testimg::ImageSpec& spec) {
  namespace fs = std::filesystem;
  // Holds the files not met yet. Each match is erased, so what remains after the walk is missing,
  // and the first in path order is reported.
  std::map<std::string, const std::string*> want;
  for (const auto& f : spec.files) want[disk_path(f)] = &f.data;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The path is relative to root, so only the top-level metadata folder is skipped, together
    // with its contents.
    if (rel == "a17e3c95d20b4f68e91c7d04b6a25f3e") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) continue;
    auto w = want.find(rel);
    if (w == want.end()) return "extra " + rel;
    std::vector<uint8_t> got = testimg::read_file(it->path().string());
    if (std::string(got.begin(), got.end()) != *w->second) return "differs " + rel;
    want.erase(w);
  }
  return want.empty() ? "" : "missing " + want.begin()->first;
}

uint64_t inode_of(const std::string& root, const std::string& rel) {
  struct stat st {};
  // lstat gives the inode of a symbolic link itself, not of its target.
  return ::lstat((root + "/" + rel).c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace vpair
