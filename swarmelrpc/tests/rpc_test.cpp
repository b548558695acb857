// The RPC end to end in one process: a server on a temporary socket serving a fake, a stub on a
// connection to it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/little_endian.h"
#include "platform/tests/test_dir.h"
#include "swarmelrpc/channel.h"
#include "swarmelrpc/endpoint.h"
#include "swarmelrpc/frame_io.h"
#include "swarmelrpc/rpc.pb.h"
#include "swarmelrpc/server.h"
#include "swarmelrpc/skeleton.h"
#include "swarmelrpc/stub.h"
#include "swarmelrpc/tests/fake_folder_manager.h"

namespace {

using namespace swarmelrpc;
using namespace swarmelrpc_test;
using platform::BstrPtr;

// Tests the RPC layer from the socket up: a server in this process serves the fake, and clients
// reach it through stubs or through hand-written bytes on raw sockets. SetUp starts a server with
// default options; a test that needs others resets it and calls startServer again, which listens
// on the same path. Server work is asynchronous to the test, so closed connections and reported
// counts are waited for in bounded polling loops. Separate tests feed readReply over a socket
// pair, pass calls straight to dispatchCall, and check peer admission and endpoint names without a
// connection.
class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }

  void startServer(ServerOptions o) {
    o.socketPath = dir.file("s.sock");
    // A test's own callback is kept; otherwise the newest reported count lands in lastCount.
    if (!o.onConnectionCount) o.onConnectionCount = [this](size_t n) { lastCount = n; };
    ASSERT_EQ(RpcServer::listen(std::move(o), fake, server), 0u);
    server->start();
  }

  // Gives null when the connection is refused, after checking that the result is the expected one;
  // tests that go on to use the stub check it first.
  std::unique_ptr<FolderManagerStub> connect(HRESULT expect = kSOk) {
    std::unique_ptr<SocketChannel> ch;
    EXPECT_EQ(SocketChannel::connect(dir.file("s.sock"), ch), expect);
    if (!ch) return nullptr;
    return std::make_unique<FolderManagerStub>(std::move(ch));
  }

  // A raw connection that has said hello.
  int rawConnection() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, dir.file("s.sock").c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    wire::Hello h;
    h.set_magic(kHelloMagic);
    h.set_version(kProtocolVersion);
    std::string answer;
    EXPECT_TRUE(writeFrame(fd, h.SerializeAsString()));
    // The hello's answer is taken off the stream here, so the next bytes a test reads belong to
    // its own calls. The caller closes the descriptor.
    EXPECT_EQ(readFrame(fd, kMaxCallBytes, answer), FrameResult::kOk);
    return fd;
  }

  platform_test::TestDir dir;
  // Declared before server, so it is destroyed after it: the server keeps using the fake for as
  // long as it runs.
  FakeFolderManager fake;
  std::unique_ptr<RpcServer> server;
  // 999 is a count no test here reaches, so a test waiting for 0 cannot be satisfied by the
  // starting value.
  std::atomic<size_t> lastCount{999};
};

TEST_F(RpcTest, EverySlotCarriesItsArgumentsAndResults) {
  auto stub = connect();
  ASSERT_TRUE(stub);
  // g1 holds the bytes 1 to 16 and g9 the bytes 9 to 24; the numbers in the expected lines below
  // come from these.
  const Guid g1 = guidOf(1), g9 = guidOf(9);

  EXPECT_EQ(stub->SetConnectionLimit(1, 2, 0x76543210, 5000), 0);

  ConnectionInformation ci{};
  EXPECT_EQ(stub->GetConnectionInformation(&ci), 0);
  EXPECT_EQ(ci.TotalBytesReceived, 0x1122334455667788ull);
  EXPECT_EQ(ci.MaxSendConnectionLimit, 60u);
  EXPECT_EQ(ci.PeakPagefileUsage, 88u);

  uint32_t change = 0;
  EXPECT_EQ(stub->GetLastChange(&change), 0);
  EXPECT_EQ(change, 77u);

  // Both outputs start with rubbish because the fake leaves them alone when getAll is 0; null and
  // 0 must come from the RPC layer.
  Bstr list = reinterpret_cast<Bstr>(1);
  uint32_t count = 5;
  EXPECT_EQ(stub->GetFolderList(42, 0, &list, &count), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(stub->GetFolderList(42, 1, &list, &count), 0);
  // The caller owns a returned BSTR. Handing it to a BstrPtr before the ASSERT lines frees it even
  // when one of them leaves the test early.
  BstrPtr listOwner(list);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(platform::sysStringByteLen(list), 4096u);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(list)[i], static_cast<uint8_t>(i * 7));

  BstrPtr root(platform::sysAllocString(u"D:\\games\\x"));
  Bstr info = nullptr;
  EXPECT_EQ(stub->GetFolderInfoByPath(root.get(), &info), 0);
  BstrPtr infoOwner(info);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(platform::sysStringByteLen(info), 136u);
  // The prefix says 136 used bytes while the allocation keeps the full block size, so a caller may
  // treat it as a whole record.
  EXPECT_EQ(platform::sysAllocatedBytes(info), kFolderInfoBstrBytes);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info) % 16, 0u);
  // The record starts 8 bytes into the block, past the part in front of FolderInformation.
  const auto* fi = reinterpret_cast<const FolderInformation*>(reinterpret_cast<uint8_t*>(info) + 8);
  EXPECT_EQ(fi->FolderId.bytes[0], 1);
  EXPECT_EQ(fi->RootByteLen, 20);
  EXPECT_EQ(std::memcmp(fi->FolderRoot, u"D:\\games\\x", 20), 0);

  // A pointer that is not null shows that a call answered with 2 still sets its output to null.
  Bstr missing = reinterpret_cast<Bstr>(1);
  EXPECT_EQ(stub->GetFolderInfoByPath(nullptr, &missing), 2);
  EXPECT_EQ(missing, nullptr);
  Bstr byId = nullptr;
  EXPECT_EQ(stub->GetFolderInfoByFolderId(&g1, &byId), 0);
  platform::sysFreeString(byId);
  EXPECT_EQ(stub->GetFolderInfoByContentId(&g9, &missing), 2);

  DownloadProgress p{};
  // ContentId is sent inside the record and must come back unchanged beside the filled fields.
  p.ContentId = g9;
  EXPECT_EQ(stub->GetDownloadProgressByContentId(&p), 0);
  EXPECT_EQ(p.ContentId.bytes[0], 9);
  EXPECT_EQ(p.TotalBytes, 1000u);
  EXPECT_EQ(p.IncompletePeers, 46);

  uint32_t status = 0;
  EXPECT_EQ(stub->GetFolderStatusByFolderId(&g1, &status), 0);
  EXPECT_EQ(status, 0x00030004u);

  BstrPtr trackers(platform::sysAllocString(u"t")), path(platform::sysAllocString(u"D:\\a")),
      download(platform::sysAllocString(u""));
  // 1 shifted by 40 is 1099511627776, which does not fit in 32 bits, so a cut-off size would show.
  // The empty download path must arrive as empty, not as null.
  EXPECT_EQ(stub->AddFolder(7, &g1, &g9, 1ull << 40, 99, trackers.get(), path.get(), download.get(), 3), 183);
  EXPECT_EQ(stub->BeginFolderDownload(&g1, 10, 4, 0x13), 2);
  EXPECT_EQ(stub->EndFolderDownload(&g1), 0);
  EXPECT_EQ(stub->StopFolder(&g9), 0);
  EXPECT_EQ(stub->RestartFolder(&g9), 2);
  EXPECT_EQ(stub->RemoveFolder(&g1, path.get(), &g9), 0);
  // RemoveFolder accepts null for both ids and the path, and the implementation must see them as
  // null rather than as zero GUIDs or empty text.
  EXPECT_EQ(stub->RemoveFolder(nullptr, nullptr, nullptr), 0);

  Bstr message = nullptr;
  BstrPtr srv(platform::sysAllocString(u"tracker"));
  // A negative port checks that the sign survives the trip.
  EXPECT_EQ(stub->TestPortMapping(-5, &message, srv.get()), 642);
  BstrPtr messageOwner(message);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(platform::sysStringLen(message), 640u);
  // This reads up to the first zero character, while the length above counts all 640.
  EXPECT_EQ(std::u16string(message), u"portmapping not set.");

  FolderStatus* fs = nullptr;
  FolderInformation* fin = nullptr;
  EXPECT_EQ(stub->corvane_datatypes(&fs, &fin), 3);

  // The arguments in the order of the calls above: 0x76543210 is 1985229328 and 0x13 is 19. The
  // two spaces after D:\a are the empty download path.
  const std::vector<std::string> expected = {
      "limit 1 2 1985229328 5000", "info", "last", "list 42 0", "list 42 1", "path D:\\games\\x", "path <null>",
      "byid 1", "bycontent 24", "progress 9", "status 1",
      "add 7 1 9 1099511627776 99 t D:\\a  3", "begin 1 10 4 19", "end 1", "stop 9", "restart 9",
      "remove 1 D:\\a 9", "remove - <null> -", "port -5 tracker", "datatypes ptrs"};
  EXPECT_EQ(fake.seen, expected);
}

TEST_F(RpcTest, NullRequiredPointersNeverLeaveTheCaller) {
  auto stub = connect();
  ASSERT_TRUE(stub);
  Bstr info = nullptr;
  uint32_t v = 0;
  EXPECT_EQ(stub->GetFolderInfoByFolderId(nullptr, &info), kRpcXNullRefPointer);
  EXPECT_EQ(stub->GetFolderStatusByFolderId(nullptr, &v), kRpcXNullRefPointer);
  EXPECT_EQ(stub->StopFolder(nullptr), kRpcXNullRefPointer);
  EXPECT_EQ(stub->GetLastChange(nullptr), kRpcXNullRefPointer);
  // The fake saw nothing, so these calls were refused before they reached the implementation.
  EXPECT_TRUE(fake.seen.empty());
  EXPECT_EQ(stub->GetLastChange(&v), 0);  // the connection is still good
}

// Calls dispatchCall directly, without a socket, so each case can hold bytes that the stub would
// not send.
TEST_F(RpcTest, SkeletonRefusesMalformedCallsWithoutCallingTheImplementation) {
  auto call = [](uint32_t slot) {
    wire::Call c;
    c.set_slot(slot);
    return c;
  };
  // Slots 2 and 20 lie just outside the 17 methods' range, 3 to 19. A GUID of the wrong length is
  // bad data, while an absent required one counts as a null pointer.
  struct Case {
    const char* name;
    std::string bytes;
    HRESULT hr;
  } cases[] = {
      {"not a message", std::string("\xff\xff\xff", 3), kRpcXBadStubData},
      {"slot 2", call(2).SerializeAsString(), kRpcSProcNumOutOfRange},
      {"slot 20", call(20).SerializeAsString(), kRpcSProcNumOutOfRange},
      {"guid of 15 bytes",
       [&] {
         auto c = call(kSlotStopFolder);
         c.set_folder_id(std::string(15, 'x'));
         return c.SerializeAsString();
       }(),
       kRpcXBadStubData},
      {"stop without id", call(kSlotStopFolder).SerializeAsString(), kRpcXNullRefPointer},
      {"add without content id",
       [&] {
         auto c = call(kSlotAddFolder);
         // The folder id has the valid 16 bytes, so the absent content id alone causes the
         // refusal.
         c.set_folder_id(std::string(16, 'x'));
         return c.SerializeAsString();
       }(),
       kRpcXNullRefPointer},
      {"progress record of 47 bytes",
       [&] {
         auto c = call(kSlotGetDownloadProgressByContentId);
         c.set_record(std::string(47, '\0'));
         return c.SerializeAsString();
       }(),
       kRpcXBadStubData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wire::Reply reply;
    const ReplyFrame frame = dispatchCall(c.bytes, fake);
    // A refusal is still a well-formed reply that carries the result code, without a block.
    ASSERT_TRUE(reply.ParseFromString(frame.message));
    EXPECT_FALSE(frame.block);
    EXPECT_EQ(reply.hr(), c.hr);
  }
  EXPECT_TRUE(fake.seen.empty());
}

TEST_F(RpcTest, OversizedCallClosesOnlyItsConnection) {
  auto good = connect();
  ASSERT_TRUE(good);
  const int raw = rawConnection();
  uint8_t head[4];
  platform::storeU32(head, kMaxCallBytes + 1);
  // Only the length is sent. The server must close on the number itself, without waiting for
  // 65,537 bytes that never come.
  ASSERT_EQ(::send(raw, head, 4, MSG_NOSIGNAL), 4);
  std::string frame;
  EXPECT_EQ(readFrame(raw, kMaxReplyBytes, frame), FrameResult::kClosed);
  ::close(raw);
  uint32_t v = 0;
  // A connection opened earlier is still served, so the closing did not spread.
  EXPECT_EQ(good->GetLastChange(&v), 0);

  // The bound itself is admitted.
  const int edge = rawConnection();
  wire::Call c;
  c.set_slot(kSlotGetLastChange);
  // 16 bytes are left for the slot, the field tags and the text length, so the message stays
  // within the bound before it is padded up to it.
  c.set_text1(std::string(kMaxCallBytes - 16, 'x'));
  std::string bytes = c.SerializeAsString();
  ASSERT_LE(bytes.size(), kMaxCallBytes);
  bytes.resize(kMaxCallBytes, '\0');  // padding: a run of field-0 bytes makes the parse fail
  ASSERT_TRUE(writeFrame(edge, bytes));
  // The call does not parse, but its length is allowed: it gets a reply, where one byte more would
  // get a closed connection.
  EXPECT_EQ(readFrame(edge, kMaxReplyBytes, frame), FrameResult::kOk);
  ::close(edge);
}

// Reply frames as the client's reader takes them apart: the block beside the message, its bound
// shared with the message, a null block apart from an empty one, and every early end.
TEST(RpcReplyFrame, BlockBesideTheMessageWithinTheBound) {
  // Builds a reply by hand: message length, message, block length, block. The block length is
  // given apart from the block, so a case can promise more bytes than it sends.
  auto bytes = [](std::string_view message, uint32_t blockLen, std::string_view block) {
    std::string out(4, '\0');
    platform::storeU32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(message.size()));
    out += message;
    out.resize(out.size() + 4);
    platform::storeU32(reinterpret_cast<uint8_t*>(out.data() + out.size() - 4), blockLen);
    return out + std::string(block);
  };
  struct Case {
    const char* name;
    std::string wire;
    uint32_t minBytes;
    FrameResult result;
    int blockLen;  // -1: no block handed out
    uint32_t allocated;
  };
  // Message and block share this bound and the two length fields do not count: 3 + 17 = 20 passes,
  // 3 + 18 = 21 is too long.
  const uint32_t bound = 20;
  // A length near 4 GiB could wrap to a small sum in 32-bit arithmetic and must still be too long.
  // The case without a trailer keeps 9 of 11 bytes, which ends inside the block length.
  const Case cases[] = {
      {"null block", bytes("msg", kNoBlock, ""), 0, FrameResult::kOk, -1, 0},
      {"empty block", bytes("msg", 0, ""), 0, FrameResult::kOk, 0, 0},
      {"block", bytes("msg", 6, "abcdef"), 0, FrameResult::kOk, 6, 6},
      {"short block grown to the receiver's size", bytes("msg", 6, "abcdef"), 64, FrameResult::kOk, 6, 64},
      {"message and block at the bound", bytes("msg", 17, std::string(17, 'x')), 0, FrameResult::kOk, 17, 17},
      {"one past the bound", bytes("msg", 18, std::string(18, 'x')), 0, FrameResult::kTooLong, -1, 0},
      {"a length near 4 GiB", bytes("msg", kNoBlock - 1, ""), 0, FrameResult::kTooLong, -1, 0},
      {"message past the bound", bytes(std::string(21, 'm'), kNoBlock, ""), 0, FrameResult::kTooLong, -1, 0},
      {"block cut short", bytes("msg", 6, "abc"), 0, FrameResult::kBroken, -1, 0},
      {"no trailer", bytes("msg", 0, "").substr(0, 9), 0, FrameResult::kBroken, -1, 0},
      {"nothing", "", 0, FrameResult::kClosed, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The bytes wait in the socket buffer and the writing end is closed before reading starts. A
    // cut reply therefore ends in kBroken, and no bytes at all in kClosed.
    ASSERT_EQ(::send(fds[1], c.wire.data(), c.wire.size(), 0), static_cast<ssize_t>(c.wire.size()));
    ::close(fds[1]);
    std::string message;
    ReplyBlock block;
    // The receiver sets the least size to allocate: with 64, a block of 6 bytes has 64 allocated
    // and a prefix of 6.
    block.minBytes = c.minBytes;
    EXPECT_EQ(readReply(fds[0], bound, message, block), c.result);
    ::close(fds[0]);
    if (c.blockLen < 0) {
      EXPECT_FALSE(block.bstr);
      continue;
    }
    ASSERT_TRUE(block.bstr);
    EXPECT_EQ(message, "msg");
    EXPECT_EQ(platform::sysStringByteLen(block.bstr.get()), static_cast<uint32_t>(c.blockLen));
    EXPECT_EQ(platform::sysAllocatedBytes(block.bstr.get()), c.allocated);
    // The block is the tail of the wire bytes, so the last blockLen bytes are what must have
    // arrived.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block.bstr.get()), c.blockLen),
              c.wire.substr(c.wire.size() - c.blockLen));
  }
}

// Replies whose parts end inside, at and past the reader's small buffer arrive whole.
TEST(RpcReplyFrame, PartsOfEverySizeAroundTheReadBuffer) {
  // With the two 4-byte lengths the first three replies are 511, 512 and 516 bytes long. In the
  // fifth, the block length fills offsets 509 to 512 and so straddles the 512-byte mark.
  const struct {
    size_t message, block;
  } cases[] = {{3, 500}, {3, 501}, {3, 505}, {600, 10}, {505, 600}, {3, 70000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.message) + " + " + std::to_string(c.block));
    std::string message(c.message, 'm'), blockBytes(c.block, '\0');
    // Each byte depends on its position, so a piece that is shifted, repeated or dropped at a
    // buffer edge changes the comparison.
    for (size_t i = 0; i < c.block; ++i) blockBytes[i] = static_cast<char>(i * 7 + 1);
    std::string wire(4, '\0');
    platform::storeU32(reinterpret_cast<uint8_t*>(wire.data()), static_cast<uint32_t>(c.message));
    wire += message;
    wire.resize(wire.size() + 4);
    platform::storeU32(reinterpret_cast<uint8_t*>(wire.data() + wire.size() - 4), static_cast<uint32_t>(c.block));
    wire += blockBytes;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The largest reply may not fit in the socket buffer, and then send blocks until the other end
    // reads. Sending from the reading thread could hang.
    std::thread writer([&] {
      EXPECT_EQ(::send(fds[1], wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
    });
    std::string got;
    ReplyBlock block;
    EXPECT_EQ(readReply(fds[0], kMaxReplyBytes, got, block), FrameResult::kOk);
    // Both ends stay open until here, so readReply had to stop by the lengths and not by the end
    // of the stream.
    writer.join();
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(got, message);
    ASSERT_TRUE(block.bstr);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block.bstr.get()), platform::sysStringByteLen(block.bstr.get())),
              blockBytes);
  }
}

TEST_F(RpcTest, ConnectionCountFollowsClientsEvenWhenTheyVanish) {
  auto a = connect();
  auto b = connect();
  uint32_t v;
  // An answered call proves that the server has taken the connection, so the count of 2 can be
  // checked without waiting.
  ASSERT_EQ(a->GetLastChange(&v), 0);
  ASSERT_EQ(b->GetLastChange(&v), 0);
  EXPECT_EQ(server->liveConnections(), 2u);
  a.reset();
  const int raw = rawConnection();  // a client that goes away without a word
  ::close(raw);
  // The server notices closed sockets in its own time. The loop allows about a second for a and
  // the raw client to go, which leaves b.
  for (int i = 0; i < 200 && server->liveConnections() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server->liveConnections(), 1u);
  b.reset();
  // This waits for the reported count, not the live one, since the callback's last value is what
  // is tested.
  for (int i = 0; i < 200 && lastCount != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(lastCount.load(), 0u);
}

TEST_F(RpcTest, TheLastReportedCountIsZeroWhenManyLeaveAtOnce) {
  server.reset();
  ServerOptions o;
  // A slow report of a non-zero count widens the window in which reports could cross.
  o.onConnectionCount = [this](size_t n) {
    // The value is stored after the pause, so a late report of 3 would overwrite an earlier 0 if
    // reports could run side by side.
    if (n) std::this_thread::sleep_for(std::chrono::microseconds(500));
    lastCount = n;
  };
  startServer(std::move(o));
  for (int round = 0; round < 10; ++round) {
    std::vector<std::unique_ptr<FolderManagerStub>> stubs;
    for (int i = 0; i < 16; ++i) stubs.push_back(connect());
    for (int i = 0; i < 200 && lastCount != 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(lastCount.load(), 16u);
    std::vector<std::thread> leavers;
    // Each thread destroys a different element, and the vector neither changes size nor goes away
    // before the joins below.
    for (auto& s : stubs) leavers.emplace_back([&s] { s.reset(); });
    for (auto& t : leavers) t.join();
    for (int i = 0; i < 500 && server->liveConnections() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The live count may reach 0 before the last report has been stored; 5 ms is ten times the
    // callback's pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(lastCount.load(), 0u) << "round " << round;
  }
}

TEST_F(RpcTest, ServerGoneGivesNegativeResultsAndANewConnectionWorks) {
  auto stub = connect();
  uint32_t v = 0;
  ASSERT_EQ(stub->GetLastChange(&v), 0);
  // The stub is still connected here, so its next call meets a connection that the server has
  // ended.
  server->stop();
  EXPECT_EQ(stub->GetLastChange(&v), kRpcEDisconnected);
  EXPECT_EQ(stub->GetLastChange(&v), kRpcEDisconnected);  // broken for good
  // With nothing listening the connection itself fails, which is a different code from a lost one;
  // the null stub is dropped.
  connect(kRpcSServerUnavailable);
  startServer({});
  auto again = connect();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetLastChange(&v), 0);
}

// A raw connection that has sent nothing yet.
int bareConnection(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must fit in sun_path with its terminating zero, so the test folder's name has to be
  // short.
  std::strcpy(a.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Milliseconds from `start` until the server ends the connection (reads see the end, or a reset
// where unread bytes were left), -1 past `limitMs`.
long msUntilClosed(int fd, int limitMs,
                   std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
  // Milliseconds are split into seconds and microseconds: 2000 becomes 2 and 0. The limit applies
  // to each recv, so arriving bytes start it afresh.
  timeval tv{limitMs / 1000, limitMs % 1000 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char sink[256];
  for (;;) {
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    // A reset counts as closed. Any other error, the receive timeout included, gives -1, which
    // fails the callers' lower bound.
    if (n < 0 && errno != ECONNRESET) return -1;
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
  }
}

// Puts the 4-byte little-endian length before the payload: abc becomes 3, 0, 0, 0 and the three
// letters, and an empty payload becomes four zero bytes.
std::string frameOf(std::string_view payload) {
  std::string out(4, '\0');
  platform::storeU32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(payload.size()));
  return out + std::string(payload);
}

// Every hello that is not one is closed at once, without an answer; the server serves on.
TEST_F(RpcTest, InvalidHellosAreClosedAtOnce) {
  wire::Hello otherMagic;
  otherMagic.set_magic(0x12345678);
  otherMagic.set_version(kProtocolVersion);
  // These two are bare lengths: the server has to judge them without the payload they announce.
  std::string lengthMax(4, '\0'), lengthPastBound(4, '\0');
  platform::storeU32(reinterpret_cast<uint8_t*>(lengthMax.data()), 0xFFFFFFFFu);
  platform::storeU32(reinterpret_cast<uint8_t*>(lengthPastBound.data()), kMaxCallBytes + 1);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"another magic", frameOf(otherMagic.SerializeAsString())},
      {"does not parse", frameOf("\xff\xff\xff\xff\xff")},
      {"empty frame", frameOf("")},
      {"length 0xFFFFFFFF", lengthMax},
      {"length 65,537", lengthPastBound + "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = bareConnection(dir.file("s.sock"));
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    const long ms = msUntilClosed(fd, 2000);
    EXPECT_GE(ms, 0);
    // 100 ms is far below the default stall time of 10 seconds, so the connection was closed for
    // its content and not for silence.
    EXPECT_LE(ms, 100);
    ::close(fd);
  }
  auto stub = connect();
  uint32_t v = 0;
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->GetLastChange(&v), 0);
  // Only the stub is counted, so none of the refused connections still holds a place.
  EXPECT_EQ(server->liveConnections(), 1u);
}

// A connection without its hello, and a call begun and not finished, end after the stall time;
// an idle session stays and is served.
TEST_F(RpcTest, SilentAndHalfSentConnectionsEndAfterTheStall) {
  EXPECT_EQ(ServerOptions{}.stallMs, 10000u);
  server.reset();
  ServerOptions o;
  o.stallMs = 300;
  startServer(std::move(o));
  // Taken before the first connection and shared by all three. They are waited for one after
  // another, and a clock started at each wait would miss the time already passed.
  const auto start = std::chrono::steady_clock::now();
  const int silent = bareConnection(dir.file("s.sock"));
  const int halfHello = bareConnection(dir.file("s.sock"));
  // Two of the four length bytes, so the server cannot yet know how long the hello is.
  ASSERT_EQ(::send(halfHello, "\x10\x00", 2, MSG_NOSIGNAL), 2);
  const int halfCall = rawConnection();
  // The length promises 100 bytes, but 14 are sent: 4 of length and 10 of payload.
  const std::string head = frameOf(std::string(100, 'x')).substr(0, 14);
  ASSERT_EQ(::send(halfCall, head.data(), head.size(), MSG_NOSIGNAL), 14);
  auto idle = connect();
  ASSERT_TRUE(idle);
  for (int fd : {silent, halfHello, halfCall}) {
    const long ms = msUntilClosed(fd, 5000, start);
    // 290 rather than 300 leaves room for timer rounding; an earlier close would mean that the
    // server did not wait the stall time.
    EXPECT_GE(ms, 290) << fd;
    EXPECT_LE(ms, 2000) << fd;
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // two stall times, idle
  uint32_t v = 0;
  EXPECT_EQ(idle->GetLastChange(&v), 0);
  EXPECT_EQ(server->liveConnections(), 1u);
}

// Linux lists one folder per thread under /proc/self/task; names that start with a dot are not
// threads. Gives 0 if the folder cannot be opened.
size_t processThreads() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// 300 idle sessions hold no thread each: the server runs its I/O thread and its workers, and an
// honest call is answered within a second.
TEST_F(RpcTest, ThreeHundredIdleSessionsKeepTheThreadsBounded) {
  // The server from SetUp already runs, so its threads are in this number and only growth caused
  // by the sessions shows later.
  const size_t before = processThreads();
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(rawConnection());
  for (int i = 0; i < 400 && server->liveConnections() != 300; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server->liveConnections(), 300u);
  EXPECT_EQ(server->threads(), size_t{ServerOptions{}.workers});
  EXPECT_LE(processThreads(), before + 1);  // nothing but what the test's own stub may add
  const auto start = std::chrono::steady_clock::now();
  auto stub = connect();
  ASSERT_TRUE(stub);
  uint32_t v = 0;
  EXPECT_EQ(stub->GetLastChange(&v), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  for (int fd : idle) ::close(fd);
}

// Past maxConnections a connection is closed at accept; one that leaves makes room again.
TEST_F(RpcTest, ConnectionsPastTheCapAreClosedAtAccept) {
  server.reset();
  ServerOptions o;
  o.maxConnections = 3;
  startServer(std::move(o));
  std::vector<int> held;
  // Each has had its hello answered, so all three places are taken before the extra client comes.
  for (int i = 0; i < 3; ++i) held.push_back(rawConnection());
  const int extra = bareConnection(dir.file("s.sock"));
  const long ms = msUntilClosed(extra, 2000);
  EXPECT_GE(ms, 0);
  EXPECT_LE(ms, 100);
  ::close(extra);
  ::close(held.back());
  // The closed descriptor leaves the list, or the last loop would close its number a second time,
  // perhaps after it was reused.
  held.pop_back();
  // The place is free only once the server has seen the close; connecting earlier could still hit
  // the cap.
  for (int i = 0; i < 200 && server->liveConnections() != 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto stub = connect();
  ASSERT_TRUE(stub);
  uint32_t v = 0;
  EXPECT_EQ(stub->GetLastChange(&v), 0);
  for (int fd : held) ::close(fd);
}

// A client may send its hello and calls back to back in one write: the bytes read past a frame
// are kept for the next one, and every call is answered in order.
TEST_F(RpcTest, CallsSentBackToBackAreAllAnswered) {
  wire::Hello h;
  h.set_magic(kHelloMagic);
  h.set_version(kProtocolVersion);
  wire::Call c;
  c.set_slot(kSlotGetLastChange);
  std::string bytes = frameOf(h.SerializeAsString());
  // The hello and three calls form one string and go out in a single send, so the server can
  // receive several frames in one read.
  for (int i = 0; i < 3; ++i) bytes += frameOf(c.SerializeAsString());
  const int fd = bareConnection(dir.file("s.sock"));
  const timeval tv{2, 0};  // a call left unread fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::string answer;
  ASSERT_EQ(readFrame(fd, kMaxCallBytes, answer), FrameResult::kOk);  // the hello's
  // Each reply: its message frame, then the block trailer (no block for this method).
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    wire::Reply r;
    ASSERT_EQ(readFrame(fd, kMaxReplyBytes, answer), FrameResult::kOk);
    ASSERT_TRUE(r.ParseFromString(answer));
    EXPECT_EQ(r.hr(), 0);
    uint8_t trailer[4];
    // The trailer must be read here, or the next readFrame would take its four bytes for a message
    // length.
    ASSERT_EQ(::recv(fd, trailer, 4, MSG_WAITALL), 4);
    EXPECT_EQ(platform::loadU32(trailer), kNoBlock);
  }
  ::close(fd);
}

// A call that runs long holds its own thread only: another caller is still answered at once.
TEST_F(RpcTest, ASlowCallDelaysNoOtherCaller) {
  server.reset();
  std::atomic<bool> holdNext{true}, inside{false}, release{false};
  ServerOptions o;
  o.beforeCall = [&](int) {
    // exchange lets exactly one call through to the wait; later calls see false and go on at once.
    if (!holdNext.exchange(false)) return;
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  startServer(std::move(o));
  auto slow = connect();
  ASSERT_TRUE(slow);
  std::thread t([&] {
    uint32_t v = 0;
    EXPECT_EQ(slow->GetLastChange(&v), 0);
  });
  // The second caller may start only when the first is really held, or the test would pass without
  // any overlap.
  for (int i = 0; i < 2000 && !inside; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(inside);
  const auto start = std::chrono::steady_clock::now();
  auto other = connect();
  ASSERT_TRUE(other);
  uint32_t v = 0;
  EXPECT_EQ(other->GetLastChange(&v), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The held call waits for this flag, so it must be set before the join.
  release = true;
  t.join();
}

TEST(RpcCredentials, OwnUserAndRootAreAdmittedOthersRefused) {
  // The server's user is passed in, so the rule can be checked for any pair of numbers, whoever
  // runs the test.
  const uid_t own = 1000;
  EXPECT_TRUE(admitPeer(1000, own));
  EXPECT_TRUE(admitPeer(0, own));
  EXPECT_FALSE(admitPeer(1001, own));
  EXPECT_TRUE(admitPeer(0, 0));
  // A server that runs as root admits root alone, not every user.
  EXPECT_FALSE(admitPeer(65534, 0));
}

TEST_F(RpcTest, RefusedPeerGetsAccessDenied) {
  server.reset();
  // Another user, root and the test's own user. Run as root, the last two are the same and the
  // first is 1.
  for (uid_t peer : {static_cast<uid_t>(::geteuid() + 1), static_cast<uid_t>(0), ::geteuid()}) {
    SCOPED_TRACE(peer);
    ServerOptions o;
    // The hook tells the server which uid to judge, so no second account is needed.
    o.peerUid = [peer](int, uid_t& uid) {
      uid = peer;
      return true;
    };
    startServer(std::move(o));
    const bool admitted = peer == 0 || peer == ::geteuid();
    auto stub = connect(admitted ? kSOk : kEAccessDenied);
    EXPECT_EQ(stub != nullptr, admitted);
    // The next round listens on the same path, so this server has to go first.
    server.reset();
  }
}

TEST(RpcEndpoint, NamesFollowTheInstallFolder) {
  // Quotes keep a path with a space together. A command without a folder, or with a quote that is
  // never closed, gives an empty home.
  EXPECT_EQ(homeOfServerCommand("\"/opt/swarmel x/swarmelsrv\""), "/opt/swarmel x");
  EXPECT_EQ(homeOfServerCommand("\"/opt/s/swarmelsrv\" -Embedding"), "/opt/s");
  EXPECT_EQ(homeOfServerCommand("/opt/s/swarmelsrv -x"), "/opt/s");
  EXPECT_EQ(homeOfServerCommand("swarmelsrv"), "");
  EXPECT_EQ(homeOfServerCommand("\"/opt/s/swarmelsrv"), "");
  Endpoint a, b, a2;
  ASSERT_EQ(endpointForHome("/opt/a", a), 0u);
  ASSERT_EQ(endpointForHome("/opt/b", b), 0u);
  // The same folder must give the same path each time, since client and server each work it out
  // for themselves.
  ASSERT_EQ(endpointForHome("/opt/a", a2), 0u);
  EXPECT_NE(a.socketPath, b.socketPath);
  EXPECT_EQ(a.socketPath, a2.socketPath);
  // sun_path holds 108 bytes on Linux; staying below that leaves room for the terminating zero.
  EXPECT_LT(a.socketPath.size(), 108u);
}

}  // namespace
