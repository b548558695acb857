// The image format: a worked vector, the validation of forged images, the loader's size and
// container rules, and the digest over the normalised image.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelcore/image/torrent_format.h"
#include "swarmelcore/image/torrent_image.h"
#include "testing/filestore/image_builder.h"

using namespace swarmel;
using testimg::FileSpec;
using testimg::ImageSpec;

namespace {

// Neither helper checks the offset against the size: a case that shortens the image must not read
// or write a field beyond the new end.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) { return load_u32(&b[at]); }
void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { store_u32(&b[at], v); }

// Three data files (one of three sectors), a 5-byte file and an empty file in nested folders.
ImageSpec sample_spec() {
  // Sorted largest first, the records are big.bin (0), readme.txt (1), tiny (2) and empty (3).
  // Their sectors are 0 to 2, 3, 4 and 5, as the empty file has a sector record too. The forged
  // cases below rely on these positions.
  ImageSpec s;
  std::string big(70000, 0);
  // Bits 3 to 10 of the product repeat every 2,048 bytes, so the two full sectors of 32,768 bytes
  // hold equal content; the third has the remaining 4,464 bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  s.files = {{u"", u"readme.txt", std::string(100, 'r') + "x"},
             {u"sub", u"big.bin", big},
             {u"sub\\deep", u"tiny", "hello"},
             {u"", u"empty", ""}};
  s.resource_id = 8049;
  s.created_time = 1234;
  return s;
}

// Reads the table offset from the image itself, so it must be called before a case overwrites the
// field at 48.
size_t record_at(const std::vector<uint8_t>& b, size_t i) { return u32(b, 48) + 32 * i; }

bool valid(const std::vector<uint8_t>& b) { return validate_torrent_image(b.data(), b.size()).has_value(); }

}  // namespace

// Pins the format to fixed numbers, so that the image builder of the tests and the library cannot
// drift apart from the format together. The layout can be followed by hand: 80 bytes of header, 40
// for the one sector record, 32 for the file record at 120, and 32 more up to 184.
TEST(ImageFormat, WorkedVectorOfOneSmallFile) {
  ImageSpec s;
  s.files = {{u"", u"a.txt", "hello", 1700000000, 0x2020}};
  s.resource_id = 8049;
  s.path_size_hint = 30;
  std::vector<uint8_t> img = testimg::build_image(s);
  ASSERT_EQ(img.size(), 184u);
  // A valid image yields the offset of its file table, here 80 + 40; a refused one yields no
  // value.
  ASSERT_EQ(validate_torrent_image(img.data(), img.size()), std::optional<uint32_t>(120));
  EXPECT_EQ(u32(img, 44), 0x43F9A3B3u);
  EXPECT_EQ(compute_table_crc(img.data()), 0x43F9A3B3u);
  // Writes the digest into bytes 0 to 15 of the image, so the container built below already
  // carries the id.
  content_digest(img.data());
  EXPECT_EQ(testimg::hex(img.data(), 16), "5535d6ba9c1ca5ed364cba46c5f1eb59");
  std::vector<uint8_t> c(container_capacity(184));
  uint32_t length = 0;
  ASSERT_EQ(build_torrent_container(img.data(), 184, c.data(), c.size(), &length), Z_OK);
  // The length and the checksum below depend on the exact bytes deflate produces. Another deflate
  // implementation could change both while the format stays the same.
  EXPECT_EQ(length + kContainerFileTail, 123u);
  EXPECT_EQ(load_u32(&c[4]), 0xAC98F910u);
  EXPECT_TRUE(check_torrent_container(c.data(), length));
}

// Each case damages a fresh copy of one valid image. A case aimed at a rule behind the table
// checksum recomputes the checksum after its change; otherwise the mismatch alone would refuse the
// image and the rule would go untested. A checksum of zero skips that comparison but not the other
// checks.
TEST(ImageFormat, ForgedImagesAreAcceptedOrRefused) {
  const std::vector<uint8_t> base = testimg::build_image(sample_spec());
  ASSERT_TRUE(valid(base));
  // A folder or file name string of the image, found by its text.
  auto find_text = [](std::vector<uint8_t>& b, std::u16string_view text) {
    // Steps by two because strings start at even positions, and returns the first match. A
    // replacement must be as long as the text found, for instance 8 bytes for the four units of
    // "tiny", or it runs into what follows.
    for (size_t i = 0; i + 2 * text.size() <= b.size(); i += 2)
      if (std::memcmp(&b[i], text.data(), 2 * text.size()) == 0) return i;
    // The test has failed by then; position 0 just gives the caller an index that exists.
    ADD_FAILURE() << "text not found";
    return size_t{0};
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> forge;
    bool accepted;
  };
  // Two cases keep one check satisfied to reach another. For the wrap, the length is 2^32 - offset
  // + 100, so offset plus length comes to 100 in 32 bits and looks small; the sum has to be taken
  // wider. For the overlap, the table starts 40 bytes earlier and is 40 bytes longer, so its end
  // stays put while its start covers the last sector record.
  const Case cases[] = {
      {"unchanged", [](auto&) {}, true},
      {"shorter than a header", [](auto& b) { b.resize(79); }, false},
      {"cut before E", [](auto& b) { b.pop_back(); }, false},
      {"bad magic", [](auto& b) { b[32] ^= 1; }, false},
      {"no files", [](auto& b) { set32(b, 64, 0); }, false},
      {"no sectors", [](auto& b) { set32(b, 76, 0); }, false},
      {"tables length past the end", [](auto& b) { set32(b, 52, u32(b, 52) + 8); }, false},
      {"tables length wraps modulo 2^32", [](auto& b) { set32(b, 52, 0u - u32(b, 48) + 100); }, false},
      {"sector records overlap the file table", [](auto& b) { set32(b, 48, u32(b, 48) - 40); set32(b, 52, u32(b, 52) + 40); }, false},
      {"names offset past E", [](auto& b) { set32(b, u32(b, 48) + 32 * 4 + 4 * u32(b, 68) + 4, 0x10000); testimg::refresh_table_crc(b); }, false},
      {"zero table crc", [](auto& b) { set32(b, 44, 0); }, true},
      {"zero table crc, name offset past E", [](auto& b) { set32(b, 44, 0); set32(b, record_at(b, 0) + 28, 0x100000); }, false},
      {"name offset past E with a matching crc", [](auto& b) { set32(b, record_at(b, 0) + 28, 0x100000); testimg::refresh_table_crc(b); }, false},
      {"odd string position", [](auto& b) { set32(b, record_at(b, 0) + 28, u32(b, record_at(b, 0) + 28) + 1); testimg::refresh_table_crc(b); }, false},
      {"string table entry past E", [](auto& b) { set32(b, u32(b, 48) + 32 * 4, 0x100000); testimg::refresh_table_crc(b); }, false},
      {"changed state word keeps the crc", [](auto& b) { set32(b, record_at(b, 1) + 4, 0x12345); }, true},
      {"changed sector flags keep the crc", [](auto& b) { b[80 + 38] |= 0x80 | 0x10; }, true},
      {"changed bytes 0-31 keep the crc", [](auto& b) { std::memset(&b[0], 0xAB, 32); }, true},
      {"changed file size breaks the crc", [](auto& b) { b[record_at(b, 2) + 8] ^= 1; }, false},
      {"changed mtime breaks the crc", [](auto& b) { b[record_at(b, 0) + 16] ^= 1; }, false},
      {"changed name byte breaks the crc", [&](auto& b) { b[find_text(b, u"readme")] ^= 1; }, false},
      {"folder named ..", [&](auto& b) { std::memcpy(&b[find_text(b, u"sub\\deep")], u"sub\\..\\.", 16); testimg::refresh_table_crc(b); }, false},
      {"file named ..", [&](auto& b) { std::memcpy(&b[find_text(b, u"tiny")], u"..\0\0", 8); testimg::refresh_table_crc(b); }, false},
      {"file named .", [&](auto& b) { std::memcpy(&b[find_text(b, u"tiny")], u".\0\0\0", 8); testimg::refresh_table_crc(b); }, false},
      {"empty file name", [&](auto& b) { std::memcpy(&b[find_text(b, u"tiny")], u"\0\0\0\0", 8); testimg::refresh_table_crc(b); }, false},
      {"file name with a slash", [&](auto& b) { std::memcpy(&b[find_text(b, u"tiny")], u"t/ny", 8); testimg::refresh_table_crc(b); }, false},
      {"file name with a backslash", [&](auto& b) { std::memcpy(&b[find_text(b, u"tiny")], u"t\\ny", 8); testimg::refresh_table_crc(b); }, false},
      {"folder with an empty component", [&](auto& b) { std::memcpy(&b[find_text(b, u"sub\\deep")], u"\\ub\\deep", 16); testimg::refresh_table_crc(b); }, false},
      {"unterminated last string", [](auto& b) { for (size_t i = b.size() - 8; i < b.size(); ++i) b[i] = 'x'; testimg::refresh_table_crc(b); }, false},
      {"last data sector out of range", [](auto& b) { set32(b, 72, u32(b, 76)); }, false},
      {"last data sector one short", [](auto& b) { set32(b, 72, u32(b, 72) - 1); }, false},
      {"broken first sector chain", [](auto& b) { set32(b, record_at(b, 1), u32(b, record_at(b, 1)) + 1); testimg::refresh_table_crc(b); }, false},
      {"sector longer than its file allows", [](auto& b) { set32(b, 80 + 40 * 2 + 36, 40000); }, false},
      {"period above 36", [](auto& b) { b[80 + 39] = 37; }, false},
      {"smaller file before a larger one", [](auto& b) {
         // The 5-byte and the empty file trade places, sectors and all; the chain still holds.
         std::swap_ranges(&b[80 + 40 * 4], &b[80 + 40 * 5], &b[80 + 40 * 5]);
         // Swaps the 8-byte sizes of records 2 and 3, giving 0 before 5. Names and first sectors
         // stay, and the total is unchanged, so the order of sizes is the rule left to refuse the
         // image.
         std::swap_ranges(&b[record_at(b, 2) + 8], &b[record_at(b, 2) + 16], &b[record_at(b, 3) + 8]);
         testimg::refresh_table_crc(b);
       }, false},
      {"huge file size", [](auto& b) { set32(b, record_at(b, 0) + 12, 0x7FFFFFFF); testimg::refresh_table_crc(b); }, false},
      {"total bytes of 2^64 - 1", [](auto& b) { store_u64(&b[56], UINT64_MAX); }, false},
      {"total bytes one above the sum of the sizes", [](auto& b) { store_u64(&b[56], load_u64(&b[56]) + 1); }, false},
      {"total bytes one below the sum of the sizes", [](auto& b) { store_u64(&b[56], load_u64(&b[56]) - 1); }, false},
  };
  for (const Case& c : cases) {
    // A new copy for each case, so that no damage carries over to the next.
    std::vector<uint8_t> b = base;
    c.forge(b);
    EXPECT_EQ(valid(b), c.accepted) << c.what;
  }
}

// Files on disk in both forms, each written just before it is loaded. The refused containers have
// their checksum recomputed, apart from the one that tests it, so the size and stream checks are
// what stops them.
TEST(ImageFormat, LoaderSizeAndContainerRules) {
  const std::string dir = testimg::fresh_dir("loader");
  std::vector<uint8_t> image = testimg::build_image(sample_spec());
  std::vector<uint8_t> padded = image;
  padded.resize(4096, 0);
  const std::vector<uint8_t> container = testimg::make_container(image);
  // Returns the path of the file it wrote, so that a case can end with it.
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    testimg::write_file(dir + "/" + name, bytes.data(), bytes.size());
    return dir + "/" + name;
  };
  struct Case {
    const char* what;
    std::function<std::string()> make;
    uint32_t result;
  };
  // The cut container loses 6 bytes of its stream and says so in its packed size, which leaves
  // inflate to find the missing end. The one inflating too far claims 8 bytes less than its stream
  // holds. The FIFO has no writer, so a loader that simply opened it for reading would wait
  // forever.
  const Case cases[] = {
      {"raw image padded to 4 KiB", [&] { return write("raw", padded); }, 0},
      {"container with the 8-byte tail", [&] { auto c = container; c.resize(c.size() + 8); return write("tor24", c); }, 0},
      {"container of exactly 16 + N bytes", [&] { return write("tor16", container); }, 0},
      {"missing file", [&] { return dir + "/none"; }, platform::kErrorFileNotFound},
      {"95 bytes", [&] { return write("small", std::vector<uint8_t>(padded.begin(), padded.begin() + 95)); }, 13},
      {"one byte above the size limit", [&] {
         // Starts from a good image and extends it to one byte above the limit. The added part is
         // a hole that takes no real disk space, and the size has to be the reason for the
         // refusal.
         std::string p = write("huge", padded);
         EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(kMaxImageBytes + 1)), 0);
         return p; }, 13},
      {"container with a bad crc", [&] { auto c = container; c[20] ^= 1; return write("badcrc", c); }, 13},
      {"container claiming a huge raw size", [&] { auto c = container; set32(c, 8, 0xFFFFFFF0); testimg::refresh_container_crc(c); return write("bomb", c); }, 13},
      {"container whose stream is cut", [&] { auto c = container; set32(c, 12, u32(c, 12) - 6); c.resize(c.size() - 6); testimg::refresh_container_crc(c); return write("cut", c); }, 13},
      {"container inflating past its raw size", [&] { auto c = container; set32(c, 8, u32(c, 8) - 8); testimg::refresh_container_crc(c); return write("long", c); }, 13},
      {"a FIFO", [&] { std::string p = dir + "/fifo"; EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0); return p; }, 13},
  };
  for (const Case& c : cases) {
    TorrentImage out;
    const std::string path = c.make();
    EXPECT_EQ(load_torrent_image(path, out), c.result) << c.what;
    if (c.result == 0) {
      // Not an equality, since a padded file may keep its padding in memory. The assertion also
      // keeps the comparison below within the loaded bytes.
      ASSERT_GE(out.bytes.size(), image.size()) << c.what;
      EXPECT_EQ(std::memcmp(out.bytes.data(), image.data(), image.size()), 0) << c.what;
      EXPECT_EQ(out.file_table, u32(image, 48)) << c.what;
    }
  }
}

// A small container that claims nearly 2 GB: a short stream padded with zeros makes the packed
// size large enough for the claimed raw size to pass the expansion bound.
TEST(ImageFormat, PaddedContainerCostsOnlyItsRealSize) {
  const std::vector<uint8_t> image = testimg::build_image(sample_spec());
  std::vector<uint8_t> padded = testimg::make_container(image);
  // 1,979,711,488 bytes, while the image really takes far less than a page.
  const uint32_t raw_claim = 0x76000000;
  // The division gives about the smallest packed size the expansion bound accepts for this claim,
  // and the alignment is added as a margin above it.
  const uint32_t packed_claim = static_cast<uint32_t>(raw_claim / kMaxInflateRatio + kSavedImageAlign);
  set32(padded, 8, raw_claim);
  set32(padded, 12, packed_claim);
  padded.resize(kContainerHeaderSize + packed_claim, 0);
  // The checksum covers both size fields and the packed bytes, zeros included, so it is recomputed
  // after the last change.
  testimg::refresh_container_crc(padded);

  TorrentImage out;
  // Passes a copy, because the loader takes its bytes by value and the child below needs the
  // container again.
  ASSERT_EQ(torrent_image_from_file_bytes(std::vector<uint8_t>(padded), out), 0u);
  EXPECT_EQ(out.bytes, image);
  // Equal bytes would not show a buffer still reserved for the claimed size; the capacity does.
  EXPECT_EQ(out.bytes.capacity(), image.size()) << "the loaded image keeps its real size";

  // Loading it must fit in a few hundred MB of address space more than the process holds.
  const pid_t child = ::fork();
  // The limit is set in a child process because it would otherwise stay in force for the tests
  // that follow.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first number in statm is the size of the process's address space in pages.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    // What the process already maps plus 256 MiB. Reserving the claimed 1.98 GB would go past it,
    // while the real image fits easily.
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (256u << 20);
    const rlimit as{limit, limit};
    // Code 2 tells a failed setup from a wrong load, which gives 1. _exit skips the exit handlers
    // and the flushing of output buffers inherited from the parent.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(2);
    TorrentImage in_child;
    const uint32_t rc = torrent_image_from_container(padded.data(), padded.size(), in_child);
    ::_exit(rc == 0 && in_child.bytes == image ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal, for instance after an uncaught allocation failure, has no exit
  // code, so both conditions are needed.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(ImageFormat, ContainerExportsRoundTripAndRefuseDamage) {
  std::vector<uint8_t> image = testimg::build_image(sample_spec());
  std::vector<uint8_t> container = testimg::make_container(image);
  CTorrent* t = nullptr;
  ASSERT_EQ(fs_decompress_torrent(container.data(), container.size(), &t), 0u);
  std::vector<uint8_t> out(container_capacity(static_cast<uint32_t>(image.size())));
  ASSERT_EQ(fs_compress_torrent(t, out.data(), static_cast<uint32_t>(out.size())), Z_OK);
  // The buffer is larger than the container, so the comparison takes the 16-byte header and the
  // packed size stored at byte 12. Compressing the same image again gives the same bytes.
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16 + u32(out, 12)), container);
  // Sixteen bytes hold the header and nothing of the stream, fifteen not even the header; both are
  // reported as a buffer too small.
  EXPECT_EQ(fs_compress_torrent(t, out.data(), 16), Z_BUF_ERROR);
  EXPECT_EQ(fs_compress_torrent(t, out.data(), 15), Z_BUF_ERROR);
  fs_close_torrent(t);

  std::vector<uint8_t> cut = container;
  set32(cut, 12, u32(cut, 12) - 6);
  testimg::refresh_container_crc(cut);
  // A value other than null, never dereferenced, so that the check below proves the failed call
  // cleared the pointer.
  t = reinterpret_cast<CTorrent*>(1);
  EXPECT_EQ(fs_decompress_torrent(cut.data(), cut.size(), &t), 13u);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(fs_decompress_torrent(image.data(), image.size(), &t), 13u) << "a raw image is no container";
  EXPECT_EQ(fs_close_torrent(nullptr), 0u);
}

TEST(ImageFormat, DigestCoversOnlyTheNormalisedImage) {
  const std::vector<uint8_t> created = testimg::build_image(sample_spec());
  // The complete form of the same folder with run-time state: present, staged and patch bits,
  // planning bytes in the header, state words counting down.
  std::vector<uint8_t> busy = testimg::mark_complete(created);
  // The first 32 bytes lie outside the digest, so this junk must not change the id.
  std::memset(&busy[0], 0x5A, 32);
  busy[80 + 38] |= kSectorStaged | kSectorPatch;
  set32(busy, record_at(busy, 0) + 4, 0x30000000);
  // Built directly from the bytes and their file table offset, without going through the loader.
  TorrentImage image{busy, u32(busy, 48)};
  std::unique_ptr<ctorrent> t;
  ASSERT_EQ(ctorrent::create(std::move(image), t), 0u);
  // Has to come before the digest, which hashes the image as it stands: with the present and
  // staged bits still set the id would differ from that of the created folder.
  t->mark_empty();
  content_digest(t->image());
  EXPECT_EQ(testimg::hex(t->image(), 16), testimg::hex(created.data(), 16));
  // A moved bit survives normalisation and so changes the digest.
  t->sector_record(0).record()[sector_rec::kFlags] |= kSectorMoved;
  // Replaces the id left by the first digest. That id lies outside the hashed bytes, so the
  // changed flag alone makes the difference.
  content_digest(t->image());
  EXPECT_NE(testimg::hex(t->image(), 16), testimg::hex(created.data(), 16));
}
