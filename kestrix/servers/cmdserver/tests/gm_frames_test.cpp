// Frames and commands over real sockets: cutting, header checks, the reply rules and the bodies
// of commands 1 to 4, 33 and 35. Expected replies are packed by hand.
#include <functional>

#include "kestrix/common/tests/eventually.h"
#include "kestrix/servers/cmdserver/tests/cmd_server_fixture.h"

namespace cmdtest {
namespace {

// The record of one task as its readers on the other side decode it.
Bytes Record(uint32_t gid, uint32_t rate, uint32_t left, uint64_t todo, uint64_t total, uint64_t done,
             const std::u16string& name, uint32_t state, float percent) {
  Bytes b;
  PutU32(b, gid);
  PutU32(b, rate);
  PutU32(b, left);
  // Each 64-bit value is sent as its low word and then its high word: 0x100000002 becomes 2
  // followed by 1.
  for (uint64_t v : {todo, total, done}) {
    PutU32(b, uint32_t(v));
    PutU32(b, uint32_t(v >> 32));
  }
  // The length counts UTF-16 units without the terminator, while the two zero bytes after the text
  // are still sent. A name of 7 units takes 4 + 14 + 2 bytes, and the whole record 64; with an
  // empty name it is 50.
  PutU32(b, uint32_t(name.size()));
  for (char16_t c : name) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  PutU32(b, state);
  uint32_t bits;
  // Copies the bits of the float instead of converting the number: 12.5 goes out as 0x41480000,
  // not as 12.
  std::memcpy(&bits, &percent, 4);
  PutU32(b, bits);
  return b;
}

Bytes Reply(uint32_t command, const Bytes& body) {
  Bytes b = Frame(command);
  b.insert(b.end(), body.begin(), body.end());
  // Frame declared 40 for an empty body, so the length is patched once the real body is attached.
  // Two bytes are enough for the replies here, which stay below 65,536: a 12-byte body gives 52.
  b[4] = uint8_t(b.size());
  b[5] = uint8_t(b.size() >> 8);
  return b;
}
Bytes Words(std::initializer_list<uint32_t> w) {
  Bytes b;
  for (uint32_t v : w) PutU32(b, v);
  return b;
}

class GmFrames : public CmdServerTest {
 protected:
  // The three sizes of task 7 lie above 32 bits, so a lost or swapped high word shows in the
  // record. The reference a is used up before Add(8), which may move the vector's elements.
  void SetUp() override {
    CmdServerTest::SetUp();
    auto& a = tasks->Add(7, u"游戏Seven");
    a.speed = 100;
    a.timeLeft = 5;
    a.bytesToUpdate = 0x100000002LL;
    a.totalBytes = 0x200000003LL;
    a.bytesTransferred = 0x300000004LL;
    a.state = 3;
    a.percentF = 12.5f;
    tasks->Add(8).state = 0;
    port = Start();
    ASSERT_NE(port, 0);
  }
  uint16_t port = 0;
};

struct Case {
  const char* name;
  std::vector<Bytes> segments;  // each read by the server before the next is sent
  std::vector<Bytes> replies;   // what must arrive, in order, before the probe's reply
  std::function<void(FakeTasks&)> check;
};

TEST_F(GmFrames, TableOfFramesOverRealSockets) {
  const Bytes probe = Frame(2);
  // The probe lists both tasks: the count 2, then ids 7 and 8. It arrives in each case as the next
  // reply after the expected ones, which proves that nothing extra was sent and that the
  // connection survived the case's frames.
  const Bytes probeReply = Reply(2, Words({2, 7, 8}));
  const Bytes record7 = Record(7, 100, 5, 0x100000002ULL, 0x200000003ULL, 0x300000004ULL, u"游戏Seven", 3, 12.5f);
  const Bytes record8 = Record(8, 0, 0, 0, 0, 0, u"", 0, 0.0f);
  Bytes len20 = Frame(2);
  // 20 is less than the header itself, so no frame boundary can be found from it and the good
  // frame behind it is lost too.
  len20[4] = 20;
  Bytes huge = Frame(2);
  huge[4] = 0x71;  // 70,001 declared, 40 present
  huge[5] = 0x11;
  huge[6] = 0x01;
  std::vector<Bytes> pieces;
  // The frame of 40 + 8 bytes becomes 48 segments, each sent and read alone. The server must
  // collect them and answer once.
  for (uint8_t byte : Frame(3, {1, 8})) pieces.push_back({byte});
  Bytes cutIds = Frame(1, {3, 7, 8});  // three ids announced, two present

  const std::vector<Case> cases = {
      {"1-byte pieces", pieces, {Reply(3, Cat({Words({1}), record8}))}},
      {"two requests in one segment: only the second reply", {Cat({Frame(35), Frame(3, {1, 7})})},
       {Reply(3, Cat({Words({1}), record7}))}},
      {"bad magic passed over, the next frame handled",
       {Cat({Frame(3, {1, 7}, 256, 0, 0x2e706b67), Frame(4, {1, 8})})}, {Reply(4, Cat({Words({1}), record8}))}},
      {"bad magic alone: no reply", {Frame(2, {}, 256, 0, 0x2e706b67)}, {}},
      {"version 257: no reply", {Frame(2, {}, 257)}, {}},
      {"non-zero word at 16: no reply", {Frame(2, {}, 256, 1)}, {}},
      {"unknown command: no reply", {Frame(5)}, {}},
      {"length 20 drops the buffer", {Cat({len20, Frame(2)})}, {}},
      {"incomplete frame over 65,536 drops the buffer", {Cat({huge, Frame(2)})}, {}},
      {"command 1 with n = 0x80000000 reads the disk at 44", {Frame(1, {0x80000000u, 'D'})}, {Frame(1)},
       [](FakeTasks& t) {
         ASSERT_EQ(t.adds.size(), 1u);
         // The count 0x80000000 is negative as a signed number, so no ids are read and the word
         // right after the count, at 40 + 4 = 44, is the disk.
         EXPECT_TRUE(t.adds[0].ids.empty());
         EXPECT_EQ(t.adds[0].disk, u'D');
         EXPECT_FALSE(t.adds[0].force);
       }},
      {"command 1 without its disk word: disk 0", {Frame(1, {2, 9, 9})}, {Frame(1)}, [](FakeTasks& t) {
         ASSERT_EQ(t.adds.size(), 1u);
         // The count of 2 uses up both words, so nothing is left for the disk. The two equal ids
         // end up as one in the set.
         EXPECT_EQ(t.adds[0].ids, (std::set<uint32_t>{9}));
         EXPECT_EQ(t.adds[0].disk, 0);
       }},
      {"command 1 with a letter that is no game disk: disk 0", {Frame(1, {1, 9, 'C'})}, {Frame(1)},
       [](FakeTasks& t) {
         ASSERT_EQ(t.adds.size(), 1u);
         // The fixture's config.ini lists D and E as game disks; C is not among them and is
         // replaced by 0, while the game is still queued.
         EXPECT_EQ(t.adds[0].disk, 0);
       }},
      {"command 1 with a lower-case configured letter", {Frame(1, {1, 9, 'e'})}, {Frame(1)},
       [](FakeTasks& t) {
         ASSERT_EQ(t.adds.size(), 1u);
         EXPECT_EQ(t.adds[0].disk, u'E');
       }},
      {"command 1 with a cut id list: nothing queued, no reply", {cutIds}, {},
       [](FakeTasks& t) { EXPECT_TRUE(t.adds.empty()); }},
      {"command 3: an id twice gives two records, an id without task none", {Frame(3, {3, 7, 99, 7})},
       {Reply(3, Cat({Words({2}), record7, record7}))}},
      {"command 4: the same body as 3", {Frame(4, {3, 7, 99, 7})}, {Reply(4, Cat({Words({2}), record7, record7}))}},
      {"command 3 with a negative count lists nothing", {Frame(3, {0xFFFFFFFFu, 7})}, {Reply(3, Words({0}))}},
      {"command 3 with a count beyond the frame: no reply", {Frame(3, {0x7FFFFFFFu, 7})}, {}},
      {"command 33 without a game row or speed: limit 0, no field 2", {Frame(33)},
       {Reply(33, Cat({Words({3}), Bytes{0x0a, 0x01, '0'}}))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> hold(tasks->mutex);
      // All cases share one server and one task manager, so the calls of the case before must not
      // be counted in this one.
      tasks->adds.clear();
    }
    // A new connection for each case starts with an empty buffer on the server, so an unfinished
    // frame cannot spill into the next case.
    GmClient client(port);
    ASSERT_TRUE(client.connected());
    // The server answers only the last frame of one read: each segment must be read on its own,
    // and the probe only after the case's replies are in, or a slow pass would merge them.
    uint64_t served = server->BytesServed();
    for (const Bytes& s : c.segments) {
      client.Send(s);
      served += s.size();
      ASSERT_TRUE(eventually([&] { return server->BytesServed() >= served; }));
    }
    for (const Bytes& expected : c.replies) {
      auto got = client.Reply();
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, expected);
    }
    client.Send(probe);
    auto last = client.Reply();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, probeReply);
    if (c.check) {
      // The probe's reply shows that the earlier frames have been handled. The lock is held during
      // the check, so a check must not take the mutex again.
      std::lock_guard<std::mutex> hold(tasks->mutex);
      c.check(*tasks);
    }
  }
}

TEST_F(GmFrames, QueuedGamesGetStatusFiveAndTheWindowIsTold) {
  AddGame(9, "D:\\mydepot\\9\\", 0);
  AddGame(10, "", 0);
  // Game 10 is refused by the task manager, so it must keep status 0 and cause no notice, although
  // it stands first in the request.
  tasks->refused = {10};
  GmClient client(port);
  client.Send(Frame(1, {2, 10, 9, 'D'}));
  ASSERT_EQ(client.Reply(), Frame(1));
  EXPECT_EQ(Status(9), 5);
  EXPECT_EQ(Status(10), 0);
  std::lock_guard<std::mutex> hold(notifier->mutex);
  EXPECT_EQ(notifier->statuses, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 5}}));
}

TEST_F(GmFrames, StatisticsAndLocalGamesFromTheDatabase) {
  // The server is already running, so the new speed counts only because the file is read again for
  // the request. speed=2 appears as 2048 in the reply.
  writeConfig("[config]\nspeed=2\ndisk=D\n");
  AddGame(30, "D:\\mydepot\\30\\", 2);
  AddGame(31, "D:\\mydepot\\31\\", 0);  // status 0: not listed
  AddGame(32, "", 2);                   // no folder: not listed
  // A negative time shows how the value is printed: as an unsigned 32-bit number, -5 becomes
  // 4294967296 - 5 = 4294967291.
  ASSERT_EQ(db->Execute("update tGameList set gupdatetime=-5 where GID=30"), 1);
  ASSERT_EQ(db->Execute("update tGameList set idcver=0 where GID<>30"), 2);  // not from the catalogue
  GmClient client(port);
  client.Send(Frame(33));
  auto got = client.Reply();
  ASSERT_TRUE(got);
  // The word at 40 holds the length of the text part, which therefore starts at 44.
  const std::string body(got->begin() + 44, got->end());
  EXPECT_EQ(GetU32(*got, 40), body.size());
  // Each field is a tag byte, a length byte and the digits as text: 4 for "2048" and 10 for
  // "4294967291". The literals are split because a hex escape would otherwise swallow the digits
  // that follow it.
  EXPECT_EQ(body, std::string("\x0a\x04" "2048" "\x12\x0a" "4294967291"));
  client.Send(Frame(35));
  // Of the three games just 30 has both a non-zero status and a folder, so the list is the count 1
  // and that id.
  EXPECT_EQ(client.Reply(), Reply(35, Words({1, 30})));
}

}  // namespace
}  // namespace cmdtest
