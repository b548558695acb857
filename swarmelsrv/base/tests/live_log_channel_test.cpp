/*
 * Checks a live log channel over loopback: most tests set a gate event through a LiveLogProbe,
 * write lines and read back the datagrams that arrived. The first line written while the gate is
 * set yields three datagrams, namely name, banner and line, and each later line yields one for as
 * long as the socket stays open. The expected counts and the indices into the received list follow
 * from that. The probe's take() empties the socket, so each call sees only what was sent since the
 * one before.
 */
#include "swarmelsrv/base/live_log_channel.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "swarmelsrv/base/tests/live_log_probe.h"

namespace swarmelsrv {
namespace {

using swarmelsrv_test::Datagram;
using swarmelsrv_test::LiveLogProbe;

const std::string kDir = "/srv/swarmel/appdata/temp/";

// A zero byte after each character is a correct conversion for ASCII only, which is all that the
// tests pass in.
std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The bytes of a line datagram after its "hh:mm:ss  " prefix.
std::string lineText(const Datagram& d) {
  EXPECT_EQ(d.type, LiveLogChannel::kTypeText);
  // Ten bytes are eight of time and two spaces. The seconds pattern also accepts a leap second's
  // 60.
  EXPECT_TRUE(std::regex_match(d.payload.substr(0, 10), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]  ")))
      << d.payload;
  return d.payload.substr(10);
}

void expectNameAndBanner(const std::vector<Datagram>& got, uint32_t id, const std::string& name) {
  // A failed ASSERT leaves only this helper and not the calling test, so callers assert the exact
  // count themselves before they index further.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].type, LiveLogChannel::kTypeName);
  EXPECT_EQ(got[0].id, id);
  EXPECT_EQ(got[0].payload, utf16le(name)) << "the full name, UTF-16LE, no terminator";
  EXPECT_EQ(got[1].type, LiveLogChannel::kTypeText);
  EXPECT_EQ(got[1].id, id);
  EXPECT_TRUE(std::regex_match(
      got[1].payload,
      std::regex(R"(<qmlog 1\.10\.4\.27>\d{4}-\d\d-\d\d \d\d:\d\d:\d\d</qmlog>\r\n\r\n)")))
      << got[1].payload;
}

// The three paths have no directory, one with slashes and one with backslashes, so both separators
// must end the directory part. The id is ready after setUp, before a line is written.
TEST(LiveLog, ChannelIdsAreTheCrc32cOfTheLastNameComponent) {
  const struct {
    const char* path;
    uint32_t id;
  } cases[] = {
      {"swarmel-tracker.log", 0xBF2CC996},
      {"/srv/x/appdata/temp/swarmel-server.log", 0x452DB14F},
      {"C:\\svc\\appdata\\temp\\swarmel-download.log", 0x37AF72D6},
  };
  for (const auto& c : cases) {
    LiveLogChannel ch;
    ASSERT_EQ(ch.setUp(c.path, 5), 1);
    EXPECT_EQ(ch.id(), c.id) << c.path;
  }
}

TEST(LiveLog, WithTheGateAbsentNoSocketIsEverCreated) {
  LiveLogProbe probe;
  LiveLogChannel ch(probe.target());
  ASSERT_EQ(ch.setUp(kDir + "swarmel-tracker.log", 5), 1);
  for (int i = 0; i < 3; ++i) ch.line(1, "line %d", i);
  ch.text(1, "plain");
  EXPECT_FALSE(ch.socketOpen());
  // Closing a channel that never opened must not send a closing datagram either.
  ch.close();
  EXPECT_TRUE(probe.take().empty());
}

TEST(LiveLog, ASetGateGetsNameBannerThenLinesWithTheLineEndRule) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel ch(probe.target());
  const std::string name = kDir + "swarmel-tracker.log";
  ASSERT_EQ(ch.setUp(name, 5), 1);
  ch.line(5, "peer %s up (%u)", "10.0.0.7", 3u);
  ch.line(2, "already ended\n");
  ch.text(3, "plain text");
  // An empty text is still a line: it arrives as the prefix and CR LF.
  ch.text(3, "");
  auto got = probe.take();
  // Name and banner, then two datagrams from line() and two from text().
  ASSERT_EQ(got.size(), 6u);
  expectNameAndBanner(got, 0xBF2CC996, name);
  EXPECT_EQ(lineText(got[2]), "peer 10.0.0.7 up (3)\r\n");
  EXPECT_EQ(lineText(got[3]), "already ended\n") << "a line ending in \\n gets no CR LF";
  EXPECT_EQ(lineText(got[4]), "plain text\r\n");
  EXPECT_EQ(lineText(got[5]), "\r\n");
  for (const auto& d : got) EXPECT_EQ(d.id, 0xBF2CC996u);

  ch.line(1, "again");
  got = probe.take();
  ASSERT_EQ(got.size(), 1u) << "the name and banner go once per opening";
}

TEST(LiveLog, LevelLimitsPerChannel) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel tracker(probe.target());
  LiveLogChannel download(probe.target());
  ASSERT_EQ(tracker.setUp(kDir + "swarmel-tracker.log", 5), 1);
  ASSERT_EQ(download.setUp(kDir + "swarmel-download.log", 4), 1);
  download.line(5, "too detailed");
  EXPECT_FALSE(download.socketOpen()) << "a dropped line does not even open the channel";
  tracker.line(5, "detail");
  download.line(4, "normal");
  auto got = probe.take();
  // Each channel announces itself at its first accepted line, so the tracker's three datagrams
  // come first and the download channel's name is at index 3.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].id, 0xBF2CC996u);
  EXPECT_EQ(lineText(got[2]), "detail\r\n");
  EXPECT_EQ(got[3].id, 0x37AF72D6u);
  EXPECT_EQ(lineText(got[5]), "normal\r\n");
}

TEST(LiveLog, ResetClosesTheSocketAndSetAgainSendsNameAndANewBanner) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel ch(probe.target());
  const std::string name = kDir + "swarmel-server.log";
  ASSERT_EQ(ch.setUp(name, 5), 1);
  ch.line(1, "first");
  EXPECT_EQ(probe.take().size(), 3u);

  probe.setGate(false);
  // The channel looks at the gate only when a line is written, so the reset alone changes nothing.
  EXPECT_TRUE(ch.socketOpen());
  ch.line(1, "unseen");
  EXPECT_FALSE(ch.socketOpen()) << "the next line after a reset closes the socket";
  // Neither the line nor a closing datagram is sent on this path, unlike an explicit close().
  EXPECT_TRUE(probe.take().empty());

  probe.setGate(true);
  ch.line(1, "second");
  auto got = probe.take();
  ASSERT_EQ(got.size(), 3u);
  expectNameAndBanner(got, 0x452DB14F, name);
  EXPECT_EQ(lineText(got[2]), "second\r\n");
}

TEST(LiveLog, AGateMadeAnewIsFoundAgain) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel ch(probe.target());
  ASSERT_EQ(ch.setUp("swarmel-server.log", 5), 1);
  ch.line(1, "one");
  ASSERT_EQ(probe.take().size(), 3u);
  // The viewer removes its gate and a new viewer makes it again.
  ASSERT_EQ(platform::NamedEvent::remove(probe.target().gate), 0u);
  ch.line(1, "lost");
  EXPECT_FALSE(ch.socketOpen());
  // This is a new event under the old name, so the channel has to look the name up again to see
  // it.
  probe.openGate();
  ch.line(1, "two");
  auto got = probe.take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(lineText(got[2]), "two\r\n");
}

TEST(LiveLog, CloseSendsTypeTwoWithTheLastTimeStamp) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel ch(probe.target());
  ASSERT_EQ(ch.setUp("swarmel-tracker.log", 5), 1);
  ch.line(1, "last line");
  auto got = probe.take();
  ASSERT_EQ(got.size(), 3u);
  ch.close();
  EXPECT_FALSE(ch.socketOpen());
  auto closed = probe.take();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].type, LiveLogChannel::kTypeClosed);
  EXPECT_EQ(closed[0].length, 8u);
  // The closing payload is the hh:mm:ss of the last line, without the two spaces, and not the time
  // of the close. The comparison therefore holds even if the second changes in between.
  EXPECT_EQ(closed[0].payload, got[2].payload.substr(0, 8));
  ch.close();
  EXPECT_TRUE(probe.take().empty()) << "a closed channel sends nothing more";
}

// The room for text is what lies in front of the name, less the prefix and 4 bytes.
TEST(LiveLog, LongLinesAreCutToTheRoomInFrontOfTheName) {
  LiveLogProbe probe;
  probe.openGate();
  for (std::size_t nameChars : {1u, 19u, 100u, 259u}) {
    LiveLogChannel ch(probe.target());
    const std::string name(nameChars, 'n');
    ASSERT_EQ(ch.setUp(name, 5), 1);
    // The name takes two bytes per character plus a two-byte terminator at the end of 1464 bytes,
    // and its start is rounded down to a multiple of 8. For 259 characters that is 1464 - 520 =
    // 944; for 1 character 1460 becomes 1456.
    const std::size_t nameOffset = (1464 - 2 * (nameChars + 1)) & ~std::size_t{7};
    const std::string big(2000, 'x');
    ch.line(1, "%s", big.c_str());
    ch.text(1, big);
    auto got = probe.take();
    ASSERT_EQ(got.size(), 4u);
    for (int i : {2, 3}) {
      // With the name at 944 the payload is 942 bytes: 10 of prefix, 930 of text and CR LF. The
      // same limit holds for line() and text().
      EXPECT_EQ(got[i].payload.size(), nameOffset - 2) << nameChars;
      EXPECT_EQ(got[i].payload.substr(got[i].payload.size() - 3), "x\r\n");
    }
    EXPECT_EQ(got[0].payload, utf16le(name)) << "the text area never runs over the name";
    ch.close();
    // Discards the closing datagram, which would otherwise be counted among the next name's four.
    probe.take();
  }
}

TEST(LiveLog, APathOver259CharactersLeavesTheChannelUnconfigured) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel ch(probe.target());
  // 260 is the first length refused. Level 0 shows that the next line is dropped for want of a
  // set-up and not for its level, and the same channel can still be set up afterwards.
  EXPECT_EQ(ch.setUp(std::string(260, 'p'), 5), 0);
  ch.line(0, "dropped");
  EXPECT_FALSE(ch.socketOpen());
  EXPECT_EQ(ch.setUp(std::string(259, 'p'), 5), 1);
  ch.line(0, "sent");
  EXPECT_EQ(probe.take().size(), 3u);
}

// Many writers, one buffer: every datagram arrives whole and in the channel's own form.
TEST(LiveLog, ConcurrentWritersNeverMixTheirLines) {
  LiveLogProbe probe;
  probe.openGate();
  LiveLogChannel ch(probe.target());
  ASSERT_EQ(ch.setUp("swarmel-download.log", 4), 1);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) ch.line(1, "writer %d line %02d", w, i);
    });
  // take() does not wait, so all writers must have finished before the socket is read.
  for (auto& t : writers) t.join();
  auto got = probe.take();
  // Four writers with 25 lines each make 100, plus a single name and banner although the threads
  // race to open the channel. The order of the lines is left unchecked because the threads
  // interleave freely.
  ASSERT_EQ(got.size(), 102u);
  for (std::size_t i = 2; i < got.size(); ++i)
    EXPECT_TRUE(std::regex_match(lineText(got[i]), std::regex("writer [0-3] line [0-2][0-9]\r\n")));
}

}  // namespace
}  // namespace swarmelsrv
