// The 32-byte record checks, payload rules, RC4 and the metadata file names.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "swarmelsrv/transfer/metadata_files.h"
#include "swarmelsrv/transfer/payload_rules.h"
#include "swarmelsrv/transfer/peer_request.h"
#include "swarmelsrv/transfer/rc4.h"

namespace swarmelsrv {
namespace {

// Fills the id with sixteen different bytes, 0xA0 to 0xAF, so that a shifted or reordered id shows
// up in a comparison.
PeerRequest request(uint8_t type) {
  PeerRequest r;
  r.type = type;
  for (int i = 0; i < 16; ++i) r.contentId[i] = static_cast<uint8_t>(0xA0 + i);
  return r;
}

// Checks the encoder against literal offsets rather than only against the decoder; a mistake made
// the same way in both would survive a round trip.
TEST(PeerRequest, LayoutIsLittleEndianAtFixedOffsets) {
  PeerRequest r = request(kTypeSectorRun);
  r.flags = kFlagCompressed | kFlagEnciphered;
  r.setArguments(17, 40);
  uint8_t b[32];
  encodePeerRequest(r, b);
  EXPECT_EQ(b[0], 3);
  // Both flags together read as 0x0101, so each of them sits in its own byte of the 16-bit field.
  EXPECT_EQ(platform::loadU16(b + 2), 0x0101);
  EXPECT_EQ(platform::loadU32(b + 4), 0u);
  EXPECT_EQ(b[8], 0xA0);
  EXPECT_EQ(platform::loadU32(b + 24), 17u);
  EXPECT_EQ(platform::loadU32(b + 28), 40u);
  PeerRequest back = decodePeerRequest(b);
  EXPECT_EQ(back.argumentLow(), 17u);
  EXPECT_EQ(back.argumentHigh(), 40u);
  EXPECT_EQ(back.contentId, r.contentId);
}

// Fewer than 8 received bytes count as a lost connection, while 8 to 31 count as a malformed
// request. A whole record must also carry a zero length field and a known type.
TEST(PeerRequest, ServerRefusesMalformedRequests) {
  uint8_t good[32];
  encodePeerRequest(request(kTypeChecksumList), good);
  struct Case {
    const char* what;
    size_t received;
    // Index of the one byte to overwrite in the good record; -1 leaves it whole. Patching offset 5
    // with 1, for example, turns the length field at offset 4 into 256.
    int patchOffset;
    uint8_t patch;
    RequestCheck expect;
  } cases[] = {
      {"whole", 32, -1, 0, RequestCheck::kOk},
      {"7 bytes", 7, -1, 0, RequestCheck::kDisconnected},
      {"closed", 0, -1, 0, RequestCheck::kDisconnected},
      {"8 bytes", 8, -1, 0, RequestCheck::kBadRequest},
      {"20 bytes", 20, -1, 0, RequestCheck::kBadRequest},
      {"length field", 32, 5, 1, RequestCheck::kBadRequest},
      {"type 4", 32, 0, 4, RequestCheck::kBadRequest},
      {"type 0", 32, 0, 0, RequestCheck::kOk},
  };
  for (const auto& c : cases) {
    uint8_t b[32];
    std::memcpy(b, good, 32);
    if (c.patchOffset >= 0) b[c.patchOffset] = c.patch;
    PeerRequest out;
    EXPECT_EQ(checkRequest(b, c.received, out), c.expect) << c.what;
  }
}

// A reply is judged against the request that caused it: the header must be whole, the type must be
// the expected one, the id must match when a listed folder is given, and the length may not exceed
// what was asked for.
TEST(PeerRequest, DownloaderChecksReplyHeaders) {
  PeerRequest chunk = request(kTypeTorrentChunk);
  // Offset 8192 and length 8192, so a reply length of 8192 is the largest accepted and 8193 is
  // refused.
  chunk.setArguments(8192, 8192);
  const ContentId listed = chunk.contentId;
  ContentId other = listed;
  other[15] ^= 1;
  // Copies the request and changes just the three fields under test, so the arguments in each
  // header stay those of the request.
  auto header = [&](uint8_t type, uint32_t length, const ContentId& id) {
    PeerRequest r = chunk;
    r.type = type;
    r.length = length;
    r.contentId = id;
    std::vector<uint8_t> b(32);
    encodePeerRequest(r, b.data());
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t received;
    // With nullptr the id is not compared, which is why the same foreign id passes in one case and
    // fails in another.
    const ContentId* listedFolder;
    ReplyCheck expect;
  } cases[] = {
      {"chunk reply", header(1, 8192, listed), 32, &listed, ReplyCheck::kOk},
      {"empty reply", header(1, 0, listed), 32, &listed, ReplyCheck::kOk},
      {"short header", header(1, 0, listed), 31, &listed, ReplyCheck::kDisconnected},
      {"other folder", header(1, 10, other), 32, &listed, ReplyCheck::kContentIdInconsistent},
      {"other folder not listed", header(1, 10, other), 32, nullptr, ReplyCheck::kOk},
      {"type 0 reply", header(0, 0, listed), 32, &listed, ReplyCheck::kUnknownResponse},
      {"type 9 reply", header(9, 0, listed), 32, &listed, ReplyCheck::kUnknownResponse},
      {"more than asked", header(1, 8193, listed), 32, &listed, ReplyCheck::kPayloadTooLarge},
  };
  for (const auto& c : cases) {
    PeerRequest out;
    EXPECT_EQ(checkReplyHeader(c.bytes.data(), c.received, chunk, c.listedFolder, 0, out), c.expect) << c.what;
  }
  // The limit depends on the type: a sector run takes it from the second parameter, a checksum
  // list is bounded by an 8-byte header plus 256 entries of 4 bytes, and a size reply carries no
  // payload at all, whatever the parameter says.
  PeerRequest run = request(kTypeSectorRun);
  EXPECT_EQ(maxReplyPayload(run, 524288), 524288u);
  EXPECT_EQ(maxReplyPayload(request(kTypeChecksumList), 0), 8u + 4 * 256);
  EXPECT_EQ(maxReplyPayload(request(kTypeTorrentSize), 99), 0u);
}

TEST(PayloadRules, BitmapAndRangeLength) {
  EXPECT_EQ(bitmapBytes(0), 11u);
  EXPECT_EQ(bitmapBytes(8), 12u);
  // Bits count from the least significant end: 0x81 marks sectors 0 and 7, and 0x02 in the second
  // byte marks sector 8 + 1 = 9.
  uint8_t bitmap[2] = {0x81, 0x02};
  EXPECT_TRUE(sectorPresent(bitmap, 2, 0));
  EXPECT_FALSE(sectorPresent(bitmap, 2, 1));
  EXPECT_TRUE(sectorPresent(bitmap, 2, 7));
  EXPECT_TRUE(sectorPresent(bitmap, 2, 9));
  EXPECT_FALSE(sectorPresent(bitmap, 2, 16));  // beyond the bitmap: absent
  clearSector(bitmap, 2, 9);
  // Clearing a sector beyond the bitmap must do nothing; it may not write outside the two bytes.
  clearSector(bitmap, 2, 100);
  EXPECT_FALSE(sectorPresent(bitmap, 2, 9));

  uint8_t packed[16] = {};
  // When the third argument is true, the needed length comes from the payload's own field at
  // offset 4, here 12, so 11 bytes fail and 12 pass. When it is false, the last argument is the
  // needed length.
  platform::storeU32(packed + 4, 12);
  EXPECT_FALSE(rangePayloadLongEnough(packed, 8, true, 0));
  EXPECT_FALSE(rangePayloadLongEnough(packed, 11, true, 0));
  EXPECT_TRUE(rangePayloadLongEnough(packed, 12, true, 0));
  EXPECT_FALSE(rangePayloadLongEnough(packed, 4095, false, 4096));
  EXPECT_TRUE(rangePayloadLongEnough(packed, 4096, false, 4096));
}

std::string hex(const std::vector<uint8_t>& v) {
  std::string s;
  // Two digits and the terminator that snprintf writes.
  char b[3];
  for (uint8_t c : v) {
    std::snprintf(b, sizeof b, "%02x", c);
    s += b;
  }
  return s;
}

// Keystream bytes at offsets 0 and 16 of the published test vectors (RFC 6229).
TEST(Rc4, MatchesPublishedVectorsAndRestartsAtEveryPayload) {
  struct Vector {
    std::vector<uint8_t> key;
    const char* at0;
    const char* at16;
  } vectors[] = {
      {{0x01, 0x02, 0x03, 0x04, 0x05}, "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, "293f02d47f37c9b633f2af5285feb46b", "e620f1390d19bd84e2e0fd752031afc1"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10,
        0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20},
       "eaa6bd25880bf93d3f5d1e4ca2611d91", "cfa45c9f7e714b54bdfa80027cb14380"},
  };
  for (const auto& v : vectors) {
    Rc4Key key(v.key.data(), v.key.size());
    // RC4 XORs its keystream into the data, so enciphering zeros exposes the keystream itself.
    std::vector<uint8_t> zeros(32, 0);
    key.apply(zeros.data(), zeros.size());
    EXPECT_EQ(hex({zeros.begin(), zeros.begin() + 16}), v.at0);
    EXPECT_EQ(hex({zeros.begin() + 16, zeros.end()}), v.at16);
  }
  const char text[] = "0123456789abcdef0123456789ABCDEF";
  Rc4Key key(reinterpret_cast<const uint8_t*>(text), 32);
  std::vector<uint8_t> a(1000, 'x'), b(1000, 'x');
  key.apply(a.data(), a.size());
  key.apply(b.data(), b.size());
  // Equal results show that apply keeps no position between calls: the second buffer is enciphered
  // from the start of the keystream too.
  EXPECT_EQ(a, b);
  // XOR with the same keystream a second time restores the plain text, so one function serves both
  // directions.
  key.apply(a.data(), a.size());
  EXPECT_EQ(a, std::vector<uint8_t>(1000, 'x'));
}

// The byte-by-byte generator from a fresh schedule, the form every peer computes.
void rc4_reference(const std::vector<uint8_t>& key, uint8_t* data, size_t length) {
  // The uint8_t indexes do the modulo 256 arithmetic of RC4 by wrapping; a wider type would run
  // past the table. The key may not be empty, because its size is the divisor in the key schedule.
  uint8_t s[256];
  for (int k = 0; k < 256; ++k) s[k] = static_cast<uint8_t>(k);
  uint8_t j = 0;
  for (int k = 0; k < 256; ++k) {
    j = static_cast<uint8_t>(j + s[k] + key[k % key.size()]);
    std::swap(s[k], s[j]);
  }
  uint8_t i = 0;
  j = 0;
  for (size_t n = 0; n < length; ++n) {
    ++i;
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    data[n] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
}

// The precomputed keystream gives the generator's bytes at every length (the word loop, its
// tail, the end of the stored stream and the generator continued past it) and at any alignment.
TEST(Rc4, PrecomputedStreamEqualsTheGeneratorAtEveryLengthAndAlignment) {
  // Contains a zero byte, so the key's length has to come from its size and not from a terminator.
  const std::vector<uint8_t> key = {'k', 'e', 'y', 0x00, 0xff, 0x10, 0x7f};
  const Rc4Key cipher(key.data(), key.size());
  constexpr size_t S = Rc4Key::kStreamBytes;
  const size_t lengths[] = {0, 1, 7, 8, 15, 16, 63, 64, 65, 131, 4096, 32768 + 5, 524288, 524469,
                            S - 1, S, S + 1, S + 64, 2 * S + 13};
  // A fixed seed keeps the plain text the same in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (size_t length : lengths)
    for (size_t offset : {size_t{0}, size_t{1}, size_t{13}}) {
      std::vector<uint8_t> plain(length + offset);
      for (uint8_t& b : plain) b = static_cast<uint8_t>(random());
      std::vector<uint8_t> ours = plain, theirs = plain;
      // Only the part from offset on is enciphered, but the whole vectors are compared, so a write
      // in front of the data fails the test as well.
      cipher.apply(ours.data() + offset, length);
      rc4_reference(key, theirs.data() + offset, length);
      ASSERT_EQ(ours, theirs) << "length " << length << " offset " << offset;
      cipher.apply(ours.data() + offset, length);
      ASSERT_EQ(ours, plain) << "length " << length << " offset " << offset;
    }
}

TEST(MetadataFiles, NamesBesideTheTagFolderAndRefusesLongRoots) {
  std::string path;
  ASSERT_EQ(metadataFilePath(u"/srv/games/d/8006", MetadataFile::kTorrentDownload, path), 0u);
  EXPECT_EQ(path,
            "/srv/games/d/8006/a17e3c95d20b4f68e91c7d04b6a25f3e/a17e3c95d20b4f68e91c7d04b6a25f3e.tor.download");
  // A root that already ends in a slash does not get a second one.
  ASSERT_EQ(metadataFilePath(u"/g/", MetadataFile::kChecksumsOld, path), 0u);
  EXPECT_EQ(path, "/g/a17e3c95d20b4f68e91c7d04b6a25f3e/a17e3c95d20b4f68e91c7d04b6a25f3e.crc.old");
  // Each of the two characters takes three bytes in UTF-8, which with the slashes around them
  // makes the 8 bytes compared.
  ASSERT_EQ(metadataFilePath(u"/\u6e38\u620f", MetadataFile::kTorrent, path), 0u);
  EXPECT_EQ(path.substr(0, 8), "/\xe6\xb8\xb8\xe6\x88\x8f/");
  EXPECT_EQ(metadataFilePath(u"", MetadataFile::kTorrent, path), 3u);
  // 503 units overall at most: a root that leaves no room for the 69-unit tail is refused.
  std::u16string root = u"/" + std::u16string(432, u'a');
  // The root has 433 units; slash, 32-unit tag, slash, tag and ".tor" add 70, which gives exactly
  // 503.
  EXPECT_EQ(metadataFilePath(root, MetadataFile::kTorrent, path), 0u);
  // The backup name no longer fits. The path left by the previous call must be emptied, so that a
  // caller cannot go on with a stale name.
  EXPECT_EQ(metadataFilePath(root, MetadataFile::kTorrentBackup, path), 206u);
  EXPECT_TRUE(path.empty());
}

}  // namespace
}  // namespace swarmelsrv
