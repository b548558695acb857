/*
 * Checks local datagram sockets bound to a path, together with the process queries and the lock
 * file. A server binds a path, clients send to it, and receive() fills a Datagram with the size,
 * the sender's user and the address that reply() uses. The socket tests cover cut-off messages,
 * attached descriptors and who may replace or remove the socket file. The last two tests stand
 * apart: one starts a real program to query its image path and owner, the other records text in a
 * held lock.
 */
#include "platform/local_datagram.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/tests/test_dir.h"
#include "platform/win_error.h"

namespace platform {
namespace {

// A short folder: socket paths hold at most 107 bytes.
struct ShortDir {
  ShortDir() {
    // mkdtemp writes the chosen name into this array, so it must be writable and not a string
    // constant.
    char templ[] = "/tmp/kxdg-XXXXXX";
    EXPECT_NE(::mkdtemp(templ), nullptr);
    path = templ;
  }
  ~ShortDir() { std::filesystem::remove_all(path); }
  std::string path;
};

TEST(LocalDatagram, ReceivesBoundedWithTheSendersUserAndAnswersItsAddress) {
  ShortDir dir;
  const std::string path = dir.path + "/door.sock";
  LocalDatagram server, client;
  ASSERT_EQ(LocalDatagram::bindAt(path, server), kErrorSuccess);
  struct stat st{};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  // Only the owner may read or write the socket, and so only the owner may send to it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(LocalDatagram::openClient(client), kErrorSuccess);

  // Eight bytes, so the two messages below sit on either side of the limit: one fits exactly, the
  // other is one byte too long.
  char buffer[8];
  Datagram d;
  // With nothing queued, receive() returns at once instead of blocking.
  EXPECT_EQ(server.receive(buffer, sizeof buffer, d), kErrorNoMoreItems);
  ASSERT_EQ(client.sendTo(path, "12345678", 8), kErrorSuccess);
  ASSERT_EQ(client.sendTo(path, "123456789", 9), kErrorSuccess);
  ASSERT_EQ(server.waitReadable(0), kErrorSuccess);
  ASSERT_EQ(server.receive(buffer, sizeof buffer, d), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, d.size), "12345678");
  EXPECT_FALSE(d.truncated);
  EXPECT_TRUE(d.hasSenderUid);
  EXPECT_EQ(d.senderUid, ::getuid());
  EXPECT_TRUE(d.answerable());
  // The reply must come before the next receive(), which overwrites the sender's address in d.
  ASSERT_EQ(server.reply(d, "ok", 2), kErrorSuccess);
  ASSERT_EQ(server.receive(buffer, sizeof buffer, d), kErrorSuccess);
  EXPECT_TRUE(d.truncated) << "a longer datagram is cut to the buffer and says so";
  EXPECT_EQ(d.size, 8u);
  ASSERT_EQ(client.waitReadable(0), kErrorSuccess);
  ASSERT_EQ(client.receive(buffer, sizeof buffer, d), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, d.size), "ok");
  EXPECT_EQ(server.waitReadable(10), kWaitTimeout);

  // Opened with false, the client sends messages that arrive as usual but carry no address to
  // answer.
  LocalDatagram mute;
  ASSERT_EQ(LocalDatagram::openClient(mute, false), kErrorSuccess);
  ASSERT_EQ(mute.sendTo(path, "x", 1), kErrorSuccess);
  ASSERT_EQ(server.receive(buffer, sizeof buffer, d), kErrorSuccess);
  EXPECT_FALSE(d.answerable());
  EXPECT_EQ(server.reply(d, "ok", 2), kErrorInvalidParameter);
}

TEST(LocalDatagram, DescriptorsASenderAttachesAreClosed) {
  ShortDir dir;
  const std::string path = dir.path + "/door.sock";
  LocalDatagram server, client;
  ASSERT_EQ(LocalDatagram::bindAt(path, server), kErrorSuccess);
  ASSERT_EQ(LocalDatagram::openClient(client), kErrorSuccess);
  // dup() returns the lowest free number. The sockets are opened before this, so if receiving
  // leaves nothing open, a later dup() must return the same number again.
  const int probe = ::dup(0);
  ::close(probe);  // the lowest free descriptor number
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // The structure was zeroed, so the copied path stays terminated.
  std::memcpy(to.sun_path, path.data(), path.size());
  int fds[3] = {0, 1, 2};
  // CMSG_SPACE counts the padding after the data and sizes the buffer; CMSG_LEN below leaves that
  // padding out. The alignment lets the buffer be used as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  char byte = 'x';
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ASSERT_EQ(::sendmsg(client.fd(), &msg, 0), 1);
  char buffer[8];
  Datagram d;
  ASSERT_EQ(server.receive(buffer, sizeof buffer, d), kErrorSuccess);
  const int next = ::dup(0);
  EXPECT_EQ(next, probe) << "no received descriptor stays open";
  ::close(next);
}

TEST(LocalDatagram, ReplacesOnlyAStaleSocketAndRemovesOnlyItsOwn) {
  ShortDir dir;
  const std::string path = dir.path + "/door.sock";
  LocalDatagram first;
  ASSERT_EQ(LocalDatagram::bindAt(path, first), kErrorSuccess);
  {
    LocalDatagram second;  // the path is taken over (its caller holds the lock that allows it)
    ASSERT_EQ(LocalDatagram::bindAt(path, second), kErrorSuccess);
    first.close();  // the older owner's close leaves the newer socket alone
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  // The second socket went out of scope and removed the path it owned.
  EXPECT_FALSE(std::filesystem::exists(path));

  LocalDatagram client, any;
  ASSERT_EQ(LocalDatagram::openClient(client), kErrorSuccess);
  EXPECT_EQ(client.sendTo(path, "x", 1), kErrorFileNotFound);
  // The folder takes 16 characters, so with the slash and 100 letters the path has 117, over the
  // limit of 107.
  EXPECT_EQ(client.sendTo(dir.path + "/" + std::string(100, 'a'), "x", 1), kErrorFilenameExceedRange);

  platform_test::writeFile(path, "data");
  // Only a socket may be replaced; an ordinary file stays, contents included.
  EXPECT_EQ(LocalDatagram::bindAt(path, any), kErrorAccessDenied);
  EXPECT_EQ(platform_test::readFile(path), "data");
  std::filesystem::remove(path);
  std::filesystem::create_symlink(dir.path, path);
  // A symbolic link is refused as it stands, neither followed nor removed.
  EXPECT_EQ(LocalDatagram::bindAt(path, any), kErrorAccessDenied);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST(LocalProcess, ImagePathAndOwnerOfARunningProgram) {
  platform_test::TestDir dir;
  // The space in the name shows that the path is returned whole and not cut at a blank.
  const std::string program = dir.file("probe prog");
  // A private copy of the program can be deleted later while it is still running.
  std::filesystem::copy_file("/bin/sleep", program);
  pid_t pid = 0;
  ASSERT_EQ(spawnProcess({program, "600"}, {}, pid), kErrorSuccess);
  std::string path;
  EXPECT_EQ(processImagePath(pid, path), kErrorSuccess);
  EXPECT_EQ(path, program);
  // Starts with another value so that the check proves the call filled it in.
  uid_t uid = 12345;
  EXPECT_EQ(processOwner(pid, uid), kErrorSuccess);
  EXPECT_EQ(uid, ::geteuid());
  // Linux adds a mark to the image path of a running program whose file is gone; the query must
  // strip it.
  std::filesystem::remove(program);
  EXPECT_EQ(processImagePath(pid, path), kErrorSuccess);
  EXPECT_EQ(path, program) << "the deleted mark is not part of the path";
  terminateProcess(pid, SIGKILL);
  ProcessExit exit;
  // A killed child keeps its process entry until its parent collects it, so the "not found" check
  // below has to come after this wait.
  waitProcess(pid, kInfinite, exit);
  EXPECT_EQ(processOwner(pid, uid), kErrorFileNotFound);
  EXPECT_NE(processImagePath(pid, path), kErrorSuccess);
  EXPECT_EQ(processImagePath(0, path), kErrorInvalidParameter);
}

TEST(LockFile, RecordWritesTheHoldersTextOnlyWhileHeld) {
  platform_test::TestDir dir;
  LockFile lock;
  EXPECT_EQ(lock.record("x"), kErrorInvalidHandle);
  ASSERT_EQ(LockFile::tryAcquire(dir.file("a.lock"), lock), kErrorSuccess);
  ASSERT_EQ(lock.record("a much longer first text\n"), kErrorSuccess);
  // Shorter than the first text, so any of the old text left behind would show in the file.
  ASSERT_EQ(lock.record("name\n"), kErrorSuccess);
  EXPECT_EQ(platform_test::readFile(dir.file("a.lock")), "name\n");
}

}  // namespace
}  // namespace platform
