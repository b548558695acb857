// Torrent objects: the accessors of files and sectors, the orders and lookups, the markings, and
// the exports that load and save them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "enginecommon/md5.h"
#include "swarmelcore/image/ctorrent.h"
#include "swarmelcore/image/torrent_exports.h"
#include "swarmelcore/image/torrent_format.h"
#include "testing/filestore/image_builder.h"

using namespace swarmel;
using testimg::ImageSpec;

namespace {

std::string repeat(std::string_view unit, size_t len) {
  // Whole units are appended until len is reached and the surplus is cut, so the last period may
  // be partial: 32768 bytes of "abc" are 10922 full periods plus "ab".
  std::string s;
  while (s.size() < len) s += unit;
  s.resize(len);
  return s;
}

// Deterministic filler: each byte depends only on i + seed, so a test can rebuild a file's content
// from the same two arguments. The same length with another seed gives a file of equal size and
// other bytes.
std::string noise(size_t len, unsigned seed) {
  std::string s(len, 0);
  for (size_t i = 0; i < len; ++i) s[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
  return s;
}

// Files in image order after the size sort: big (3 sectors), pattern (1 sector, period 3),
// readme (37 bytes, signed), tiny (20 bytes, inline), empty.
ImageSpec object_spec() {
  ImageSpec s;
  s.files = {{u"Docs", u"ReadMe.TXT", noise(37, 1)},
             {u"", u"tiny.dat", "twenty bytes of data"},
             {u"data\\Maps", u"big.pak", noise(70000, 2)},
             {u"data", u"abc.bin", repeat("abc", 32768)},
             {u"", u"empty", ""}};
  s.resource_id = 8049;
  s.created_time = 1600000000;
  return s;
}

struct Loaded {
  std::unique_ptr<ctorrent> t;
  // The file table offset is read from the image's own header. EXPECT is used because gtest's
  // ASSERT macros return from the function and cannot stand in a constructor, so a failed create
  // is recorded and the test goes on.
  explicit Loaded(const std::vector<uint8_t>& image) {
    TorrentImage img{image, load_u32(&image[header::kFileTableOffset])};
    EXPECT_EQ(ctorrent::create(std::move(img), t), 0u);
  }
  ctorrent* operator->() { return t.get(); }
};

std::u16string path_of(const CTorrent::torrent_file* f) {
  // 1,008 units is the room full_path asks for. The returned pointer refers to this local buffer,
  // and the conversion to the return type copies the text before the buffer goes away.
  char16_t buf[1008];
  return f->full_path(buf);
}

}  // namespace

TEST(TorrentObject, FileAccessorsFollowTheRecords) {
  Loaded t(testimg::build_image(object_spec()));
  ASSERT_EQ(t->get_file_count(), 5u);
  // 3 sectors for big.pak plus one for each of the other four files; the empty file counts one
  // too.
  EXPECT_EQ(t->get_sector_count(), 7u);
  EXPECT_EQ(t->get_string_count(), 4u);  // the root, Docs, data, data\Maps
  EXPECT_EQ(t->get_resource_id(), 8049u);
  EXPECT_EQ(t->get_created_time(), 1600000000u);
  EXPECT_EQ(t->get_total_bytes(), 37u + 20 + 70000 + 32768);
  const std::u16string expect[] = {u"data\\Maps\\big.pak", u"data\\abc.bin", u"Docs\\ReadMe.TXT",
                                   u"tiny.dat", u"empty"};
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(path_of(t->file_at(i)), expect[i]) << i;
  EXPECT_EQ(t->file_at(0)->sector_count(), 3u);
  EXPECT_EQ(t->file_at(4)->sector_count(), 1u);
  uint64_t ft = 0;
  // object_spec sets no modification time, so 1700000000 is what the image builder supplies. The
  // value is checked both as returned and as stored through the pointer.
  EXPECT_EQ(t->file_at(0)->file_time(&ft), (1700000000ull + 11644473600ull) * 10000000ull);
  EXPECT_EQ(ft, (1700000000ull + 11644473600ull) * 10000000ull);
  EXPECT_EQ(t->file_at(0)->attributes(), 0x2020u);

  // Starts at 0 so that the all-bits-set marker can only come from the call.
  uint64_t offset = 0;
  t->sector_of_file(t->file_at(3), 0, &offset);
  EXPECT_EQ(offset, ~uint64_t{0}) << "a 20-byte file lives in its record";
  EXPECT_EQ(t->sector_of_file(t->file_at(0), 2, &offset), t->sector_at(2));
  EXPECT_EQ(offset, 65536u);
  // The last sector holds the remainder: 70000 - 65536 = 4464 bytes.
  EXPECT_EQ(t->sector_at(2)->length(), 70000u - 65536u);
  char inline_data[36];
  EXPECT_EQ(t->copy_inline_data(t->file_at(3), inline_data), 20u);
  EXPECT_EQ(std::string(inline_data, 20), "twenty bytes of data");
  // ReadMe.TXT has 37 bytes, one above the 36-byte inline limit, so nothing is copied and the
  // result is 0.
  EXPECT_EQ(t->copy_inline_data(t->file_at(2), inline_data), 0u);
}

TEST(TorrentObject, SectorDataSignaturesAndVerification) {
  const std::string big = noise(70000, 2);
  Loaded t(testimg::build_image(object_spec()));
  CTorrent::file_sector* signed_sector = t->sector_at(0);
  CTorrent::file_sector* pattern = t->sector_at(3);
  CTorrent::file_sector* tiny = t->sector_at(5);
  // The 0xEE fill makes a write by the signed sector's copy_data visible.
  std::vector<uint8_t> out(32768, 0xEE);

  EXPECT_EQ(signed_sector->copy_data(out.data()), 0u);
  EXPECT_EQ(out[0], 0xEE) << "nothing written for a signed sector";
  EXPECT_EQ(pattern->copy_data(out.data()), 32768u);
  EXPECT_EQ(std::string(out.begin(), out.end()), repeat("abc", 32768));
  EXPECT_EQ(tiny->copy_data(out.data()), 20u);

  uint8_t sig[16], md5[16];
  EXPECT_TRUE(signed_sector->copy_signature(sig));
  // The signature covers one sector, not the file, so only the first 32768 of the 70000 bytes are
  // hashed.
  md5_digest(big.data(), 32768, md5);
  EXPECT_EQ(std::memcmp(sig, md5, 16), 0);
  EXPECT_FALSE(pattern->copy_signature(sig));
  EXPECT_FALSE(tiny->copy_signature(sig));

  std::string wrong = big.substr(0, 32768);
  wrong[100] ^= 1;
  std::string abc = repeat("abc", 32768), abd = abc;
  // Index 32767 lies in the partial period behind the 10922 full ones (3 x 10922 = 32766), so a
  // comparison of full periods alone would miss this change.
  abd[32767] = 'x';
  // Each record form gets matching and altered bytes. The short and empty cases show that the
  // length must equal the sector's own, not merely that the given bytes agree.
  struct Case { const char* what; CTorrent::file_sector* s; std::string data; bool ok; };
  const Case cases[] = {
      {"signed, right bytes", signed_sector, big.substr(0, 32768), true},
      {"signed, one byte changed", signed_sector, wrong, false},
      {"signed, short", signed_sector, big.substr(0, 32767), false},
      {"pattern, right bytes", pattern, abc, true},
      {"pattern, last byte changed", pattern, abd, false},
      {"inline, right bytes", tiny, "twenty bytes of data", true},
      {"inline, changed", tiny, "twenty bytes of date", false},
      {"empty", tiny, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.s->verify(c.data.data(), c.data.size()), c.ok) << c.what;
}

TEST(TorrentObject, SameContentAcrossForms) {
  // A pattern sector and a signed sector of the same bytes (a second image stores it signed).
  ImageSpec a, b, c;
  a.files = {{u"", u"p", repeat("abc", 32768)}};
  // "abcabc" repeated to 32768 gives the same bytes as "abc"; the image must still record the
  // shortest period, 3.
  b.files = {{u"", u"p", repeat("abcabc", 32768)}};
  c.files = {{u"", u"p", repeat("abd", 32768)}};
  Loaded ta(testimg::build_image(a)), tb(testimg::build_image(b)), tc(testimg::build_image(c));
  std::vector<uint8_t> forged = testimg::build_image(a);
  // Rewrite the sector as signed: MD5 of the expanded pattern, period 0.
  const std::string bytes = repeat("abc", 32768);
  // Sector records start at byte 80 and take 40 bytes each: the signature comes first, the flags
  // are at byte 38 and the period at byte 39. Clearing the period turns the record into a signed
  // one.
  md5_digest(bytes.data(), bytes.size(), &forged[80]);
  forged[80 + 39] = 0;
  Loaded ts(forged);
  // Compared in both directions, because the pattern may be on either side and has to be matched
  // against the other's MD5.
  EXPECT_TRUE(ta->sector_at(0)->same_content(ts->sector_at(0)));
  EXPECT_TRUE(ts->sector_at(0)->same_content(ta->sector_at(0)));
  EXPECT_TRUE(ta->sector_at(0)->same_content(tb->sector_at(0))) << "both period 3 after detection";
  EXPECT_FALSE(ta->sector_at(0)->same_content(tc->sector_at(0)));
  EXPECT_FALSE(tc->sector_at(0)->same_content(ts->sector_at(0)));
}

TEST(TorrentObject, FolderStringsAndFindFileFoldAToZOnly) {
  Loaded t(testimg::build_image(object_spec()));
  std::vector<const char16_t*> strings(t->get_string_count());
  t->copy_folder_strings(strings.data());
  std::vector<std::u16string> got(strings.begin(), strings.end());
  // Folded order puts "data" before "Docs"; by plain code units "D" (0x44) would sort before "d"
  // (0x64).
  EXPECT_EQ(got, (std::vector<std::u16string>{u"", u"data", u"data\\Maps", u"Docs"}));
  EXPECT_TRUE(t->has_folder_string(u"DATA\\maps"));
  EXPECT_TRUE(t->has_folder_string(u""));
  // A prefix of a stored string is no match.
  EXPECT_FALSE(t->has_folder_string(u"data\\Map"));

  // The same file in another torrent, with its name in another letter case.
  ImageSpec other;
  // The contents differ from those in t, so a match can rest on the path alone.
  other.files = {{u"DOCS", u"readme.txt", "x"}, {u"data", u"nothere", "y"}};
  Loaded o(testimg::build_image(other));
  // find_file searches by the current order, and only path order gives a key from another torrent
  // a meaning here. Folders are compared before names: the root's "empty" comes first, although
  // the text "data\abc.bin" would sort before "empty".
  t->sort_files_by_path();
  EXPECT_EQ(path_of(t->file_at(0)), u"empty");
  EXPECT_EQ(path_of(t->file_at(2)), u"data\\abc.bin");
  CTorrent::torrent_file* found = t->find_file(o->file_at(0));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(path_of(found), u"Docs\\ReadMe.TXT");
  EXPECT_EQ(t->find_file(o->file_at(1)), nullptr);
  // Back in sector order the same call looks entries up by that order, so a key from t itself
  // finds itself.
  t->sort_files_by_sector();
  EXPECT_EQ(t->find_file(t->file_at(2)), t->file_at(2));
  EXPECT_EQ(path_of(t->file_at(0)), u"data\\Maps\\big.pak");
}

TEST(TorrentObject, MarkCompleteAndEmptyTouchOnlyDataFiles) {
  std::vector<uint8_t> image = testimg::build_image(object_spec());
  // Sector 5 is tiny.dat's, so its flags byte is at 80 + 5 x 40 + 38 = 318. The bits set here
  // would change if the marking did not skip inline files.
  image[80 + 5 * 40 + 38] = 0x48;  // flags on the inline sector: never touched
  image[80 + 38] = 0x5C;           // 0x40 | 0x10 | 0x08 | 0x04 on a data sector
  Loaded t(image);
  t->mark_complete();
  // 0x5C loses 0x08 and 0x04, which leaves 0x50, and gains 0x80 for present: 0xD0.
  EXPECT_EQ(t->sector_record(0).flags(), 0xD0) << "staged and patch cleared, present set";
  EXPECT_EQ(t->sector_record(5).flags(), 0x48);
  // State words are written for all five files, the inline and empty ones included; only the
  // sector flags depend on the file size.
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(t->file_record(i).state_word(), 0u);
  t->mark_empty();
  EXPECT_EQ(t->sector_record(0).flags(), 0x50) << "moved and compressible stay";
  EXPECT_EQ(t->sector_record(5).flags(), 0x48);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(t->file_record(i).state_word(), kStateNotFinal);
  // mark_empty has just cleared this sector's present bit, so the set is a real change.
  t->sector_at(1)->set_present();
  EXPECT_TRUE(t->sector_at(1)->is_present());
  t->sector_at(1)->clear_present();
  EXPECT_FALSE(t->sector_at(1)->is_present());
}

TEST(TorrentObject, OpenSaveAndBothFormsAgree) {
  const std::string dir = testimg::fresh_dir("objects");
  testimg::write_folder(dir, object_spec());
  CTorrent *raw = nullptr, *packed = nullptr;
  ASSERT_EQ(fs_open_torrent(testimg::tag_file(dir, ".fpt").c_str(), &raw), 0u);
  ASSERT_EQ(fs_open_torrent(testimg::tag_file(dir, ".tor").c_str(), &packed), 0u);
  uint8_t a[16], b[16];
  raw->get_content_id(a);
  packed->get_content_id(b);
  // The id does not depend on the stored form: the raw file and the container describe the same
  // image.
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  EXPECT_EQ(raw->get_resource_id(), packed->get_resource_id());
  EXPECT_EQ(raw->get_created_time(), packed->get_created_time());
  EXPECT_EQ(raw->get_image_length(), packed->get_image_length());
  EXPECT_EQ(raw->get_total_bytes(), packed->get_total_bytes());
  EXPECT_EQ(raw->get_sector_count(), packed->get_sector_count());
  EXPECT_EQ(raw->get_string_count(), packed->get_string_count());
  EXPECT_EQ(raw->get_file_count(), packed->get_file_count());

  const std::string saved = dir + "/saved.fpt";
  // The object from the container is saved, not the raw one: the folder's .fpt is marked complete,
  // so its flags and state words would differ from a freshly built image.
  ASSERT_EQ(fs_save_torrent(saved.c_str(), packed), 0u);
  std::vector<uint8_t> bytes = testimg::read_file(saved);
  EXPECT_EQ(bytes.size() % 4096, 0u);
  std::vector<uint8_t> expect = testimg::build_image(object_spec());
  // Zeros are appended up to the saved size, so the comparison covers the padding as well as the
  // image.
  expect.resize(bytes.size(), 0);
  EXPECT_EQ(bytes, expect);
  CTorrent* again = nullptr;
  ASSERT_EQ(fs_open_torrent(saved.c_str(), &again), 0u);
  // The length is that of the image proper, without the padding to 4,096 bytes.
  EXPECT_EQ(again->get_image_length(), packed->get_image_length());
  EXPECT_EQ(fs_save_torrent(saved.c_str(), nullptr), 13u);
  EXPECT_EQ(fs_save_torrent((dir + "/no/such/folder.fpt").c_str(), packed), platform::kErrorPathNotFound);

  // A non-null start value, never dereferenced, shows that a failed open stores null.
  CTorrent* none = reinterpret_cast<CTorrent*>(1);
  EXPECT_EQ(fs_open_torrent((dir + "/missing.tor").c_str(), &none), platform::kErrorFileNotFound);
  EXPECT_EQ(none, nullptr);
  fs_close_torrent(raw);
  fs_close_torrent(packed);
  fs_close_torrent(again);
}

TEST(TorrentObject, CheckTorrentAcceptsOnlyTheImageItsIdNames) {
  const std::string dir = testimg::fresh_dir("check_torrent");
  const std::vector<uint8_t> id = testimg::write_folder(dir, object_spec());
  const std::string tor = testimg::tag_file(dir, ".tor");
  EXPECT_EQ(fs_check_torrent(tor.c_str(), id.data()), 0u);
  // Passes although flags and state words differ from the container's, because the digest is taken
  // over the normalised image.
  EXPECT_EQ(fs_check_torrent(testimg::tag_file(dir, ".fpt").c_str(), id.data()), 0u) << "raw form, marked complete";

  std::vector<uint8_t> other_id = id;
  // The image still matches its own id here; only the comparison with the requested id fails.
  other_id[15] ^= 1;
  EXPECT_EQ(fs_check_torrent(tor.c_str(), other_id.data()), 13u);

  // A forged image: other content that carries the right id bytes.
  ImageSpec forged_spec = object_spec();
  // Index 2 is big.pak in the order of the spec, not of the image. Its size stays the same, so
  // only the signatures change.
  forged_spec.files[2].data = noise(70000, 9);
  std::vector<uint8_t> forged = testimg::build_image(forged_spec);
  // With the expected id in the first 16 bytes the id comparison would succeed, so the digest
  // alone can reject this image.
  std::memcpy(forged.data(), id.data(), 16);
  const std::vector<uint8_t> container = testimg::make_container(forged);
  const std::string forged_path = dir + "/forged.tor";
  testimg::write_file(forged_path, container.data(), container.size());
  EXPECT_EQ(fs_check_torrent(forged_path.c_str(), id.data()), 13u);

  testimg::write_file(forged_path, "not an image", 12);
  EXPECT_EQ(fs_check_torrent(forged_path.c_str(), id.data()), 13u);
  EXPECT_EQ(fs_check_torrent((dir + "/missing.tor").c_str(), id.data()), platform::kErrorFileNotFound);
}
