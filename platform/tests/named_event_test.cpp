/*
 * Checks events that live as files in the runtime folder, so that separate objects, other
 * processes and C programs using the kx_event functions meet under one name. An event made through
 * one object is watched through another, because shared state is what has to hold. For the
 * cross-process case the program spawns itself with a filter and two extra environment variables,
 * and the child's exit code carries the verdict.
 */
#include "platform/named_event.h"

#include "platform/kx_named_event.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win_error.h"

extern char** environ;

namespace platform {
namespace {

// Unique per test and process: parallel runs of the suite must never share an event.
std::string eventName(const char* what) {
  return std::string("Global\\kxtest-") + what + "-" + std::to_string(::getpid());
}

// These words also serve as the protocol between the two processes: the parent passes one in
// KX_NAMED_EVENT_EXPECT and the child compares it with the state it reads.
const char* stateName(NamedEvent::State s) {
  switch (s) {
    case NamedEvent::State::Set: return "set";
    case NamedEvent::State::Reset: return "reset";
    default: return "absent";
  }
}

// Runs this test program again as a second process that opens the event and compares its state.
bool secondProcessSees(const std::string& name, const char* expected) {
  // The parent's variables go along with the two new ones, so that both processes resolve the same
  // runtime folder, which XDG_RUNTIME_DIR can move.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("KX_NAMED_EVENT_CHILD=" + name);
  env.push_back(std::string("KX_NAMED_EVENT_EXPECT=") + expected);
  SpawnOptions options;
  options.environment = env;
  pid_t pid = 0;
  // The filter limits the child to its own half. Without it the child would run the spawning test
  // as well and start further processes in turn.
  if (spawnProcess({programPath(), "--gtest_filter=NamedEventSecondProcess.*"}, options, pid) != 0) return false;
  ProcessExit exit;
  // A failed expectation makes gtest exit with 1 and a hang ends at the 30 second limit; both give
  // false. A skipped test exits with 0, so true means something only if both variables reached the
  // child.
  return waitProcess(pid, 30000, exit) == 0 && !exit.signalled && exit.code == 0;
}

// The second process's half; skipped in a normal run.
TEST(NamedEventSecondProcess, SeesTheExpectedState) {
  const char* name = std::getenv("KX_NAMED_EVENT_CHILD");
  const char* expected = std::getenv("KX_NAMED_EVENT_EXPECT");
  if (!name || !expected) GTEST_SKIP() << "runs only as the second process of the named event test";
  NamedEvent ev;
  const uint32_t rc = NamedEvent::open(name, ev);
  // Absence is judged by the result of open, as there is then no event whose state could be read.
  if (std::string(expected) == "absent") {
    EXPECT_EQ(rc, kErrorFileNotFound);
  } else {
    ASSERT_EQ(rc, kErrorSuccess);
    EXPECT_STREQ(stateName(ev.state()), expected);
  }
}

TEST(NamedEvent, NamesMapToOneFileInTheRuntimeFolder) {
  std::string dir;
  ASSERT_EQ(runtimeDir(dir), kErrorSuccess);
  std::string path;
  ASSERT_EQ(NamedEvent::pathOf("Global\\qmlogserver", path), kErrorSuccess);
  // The backslash (0x5C) becomes %5C and the slashes below become %2F, while dots stay as they
  // are.
  EXPECT_EQ(path, dir + "/event.Global%5Cqmlogserver");
  ASSERT_EQ(NamedEvent::pathOf("../a/b", path), kErrorSuccess);
  EXPECT_EQ(path, dir + "/event...%2Fa%2Fb") << "a slash never reaches the file system";
  ASSERT_EQ(NamedEvent::pathOf("a_b", path), kErrorSuccess);
  std::string other;
  // This name spells what an escaped underscore (0x5F) would look like, so the two would collide
  // if underscores were escaped and percent signs passed through.
  ASSERT_EQ(NamedEvent::pathOf("a%5Fb", other), kErrorSuccess);
  EXPECT_NE(path, other) << "distinct names never share a file";

  EXPECT_EQ(NamedEvent::pathOf("", path), kErrorInvalidName);
  // The file name may have 255 bytes and the prefix "event." takes 6: 249 + 6 = 255 passes, 250 +
  // 6 = 256 does not. The escaped length counts, so 84 backslashes need 84 * 3 + 6 = 258.
  EXPECT_EQ(NamedEvent::pathOf(std::string(249, 'x'), path), kErrorSuccess);
  EXPECT_EQ(NamedEvent::pathOf(std::string(250, 'x'), path), kErrorFilenameExceedRange);
  EXPECT_EQ(NamedEvent::pathOf(std::string(84, '\\'), path), kErrorFilenameExceedRange);
}

TEST(NamedEvent, CreateOpenSetResetAndRemove) {
  const std::string name = eventName("life");
  NamedEvent absent;
  EXPECT_EQ(NamedEvent::open(name, absent), kErrorFileNotFound);
  EXPECT_EQ(absent.state(), NamedEvent::State::Absent);
  EXPECT_EQ(absent.set(), kErrorInvalidHandle);

  NamedEvent owner;
  // Starts as the opposite of the expected answer, so the check below fails if create leaves it
  // unwritten.
  bool existed = true;
  ASSERT_EQ(NamedEvent::create(name, true, owner, &existed), kErrorSuccess);
  EXPECT_FALSE(existed);
  EXPECT_EQ(owner.state(), NamedEvent::State::Set);

  // A second create opens the same event and leaves its state alone.
  NamedEvent again;
  ASSERT_EQ(NamedEvent::create(name, false, again, &existed), kErrorSuccess);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again.state(), NamedEvent::State::Set);

  NamedEvent holder;
  ASSERT_EQ(NamedEvent::open(name, holder), kErrorSuccess);
  ASSERT_EQ(owner.reset(), kErrorSuccess);
  EXPECT_EQ(holder.state(), NamedEvent::State::Reset);
  ASSERT_EQ(holder.set(), kErrorSuccess);
  EXPECT_EQ(owner.state(), NamedEvent::State::Set);

  ASSERT_EQ(NamedEvent::remove(name), kErrorSuccess);
  EXPECT_EQ(holder.state(), NamedEvent::State::Absent) << "a holder learns that the event is gone";
  EXPECT_EQ(NamedEvent::remove(name), kErrorFileNotFound);

  // A new event of the same name is a new object; the old holder reopens to see it.
  NamedEvent fresh;
  ASSERT_EQ(NamedEvent::create(name, true, fresh, &existed), kErrorSuccess);
  EXPECT_FALSE(existed);
  EXPECT_EQ(holder.state(), NamedEvent::State::Absent);
  ASSERT_EQ(NamedEvent::open(name, holder), kErrorSuccess);
  EXPECT_EQ(holder.state(), NamedEvent::State::Set);
  EXPECT_EQ(NamedEvent::remove(name), kErrorSuccess);
}

TEST(NamedEvent, ASecondProcessSeesSetResetAndAbsent) {
  const std::string name = eventName("xproc");
  NamedEvent ev;
  ASSERT_EQ(NamedEvent::create(name, false, ev), kErrorSuccess);
  EXPECT_TRUE(secondProcessSees(name, "reset"));
  ASSERT_EQ(ev.set(), kErrorSuccess);
  EXPECT_TRUE(secondProcessSees(name, "set"));
  ASSERT_EQ(ev.reset(), kErrorSuccess);
  EXPECT_TRUE(secondProcessSees(name, "reset"));
  ASSERT_EQ(NamedEvent::remove(name), kErrorSuccess);
  EXPECT_TRUE(secondProcessSees(name, "absent"));
}

TEST(NamedEvent, AFileThatIsNotAPlainEventOfOursIsRefused) {
  const std::string name = eventName("planted");
  std::string path;
  ASSERT_EQ(NamedEvent::pathOf(name, path), kErrorSuccess);
  ASSERT_EQ(::symlink("/etc/passwd", path.c_str()), 0);
  NamedEvent ev;
  EXPECT_EQ(NamedEvent::open(name, ev), kErrorAccessDenied);
  EXPECT_EQ(NamedEvent::create(name, true, ev), kErrorAccessDenied) << "a link in its place is never followed";
  EXPECT_FALSE(ev.isOpen());
  ::unlink(path.c_str());
}


TEST(NamedEvent, WaitEndsWhenSetTimesOutWhileUnsetAndSeesRemoval) {
  const std::string name = eventName("wait");
  NamedEvent owner, waiter;
  ASSERT_EQ(NamedEvent::create(name, false, owner), kErrorSuccess);
  ASSERT_EQ(NamedEvent::open(name, waiter), kErrorSuccess);
  EXPECT_EQ(waiter.wait(0), kWaitTimeout);
  EXPECT_EQ(waiter.wait(20), kWaitTimeout);

  // A waiter without a time limit wakes on the set (it may also find it set already).
  uint32_t woken = 1;
  // The 1 stored before differs from success, so a success must come from wait. The variable may
  // be read only after join.
  std::thread t([&] { woken = waiter.wait(kInfinite); });
  ASSERT_EQ(owner.set(), kErrorSuccess);
  t.join();
  EXPECT_EQ(woken, kErrorSuccess);
  // Waiting does not use up the set; the event stays set until reset is called.
  EXPECT_EQ(waiter.wait(0), kErrorSuccess);

  // The reset has to come first, or the next wait would return on the earlier set. The removal may
  // land before or during that wait, and both must end it.
  ASSERT_EQ(owner.reset(), kErrorSuccess);
  std::thread gone([&] { woken = waiter.wait(kInfinite); });
  ASSERT_EQ(NamedEvent::remove(name), kErrorSuccess);
  gone.join();
  EXPECT_EQ(woken, kErrorFileNotFound);
  EXPECT_EQ(NamedEvent().wait(0), kErrorInvalidHandle);
}

TEST(NamedEvent, OutsideProgramsFindTheSameFileThroughTheCHeader) {
  // The samples hold blanks, a backslash, a percent sign and non-ASCII bytes, the places where the
  // header and the class could disagree about escaping.
  for (const std::string name : {"no game is updating", "Global\\qmlogserver", "a%5Fb", "ÄÖ"}) {
    std::string path;
    ASSERT_EQ(NamedEvent::pathOf(name, path), kErrorSuccess);
    char header[4096];
    ASSERT_EQ(kx_event_path(name.c_str(), header, sizeof header), 0);
    EXPECT_EQ(path, header);
  }
  // The name alone has 19 characters, so a path ending in it cannot fit into 16 bytes.
  char small[16];
  EXPECT_EQ(kx_event_path("no game is updating", small, sizeof small), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);

  const std::string name = eventName("header");
  NamedEvent owner;
  ASSERT_EQ(NamedEvent::create(name, false, owner), kErrorSuccess);
  const int fd = kx_event_open(name.c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kx_event_state_fd(fd), 0);
  EXPECT_EQ(kx_event_wait_fd(fd, 0), KX_EVENT_TIMEOUT);
  ASSERT_EQ(owner.set(), kErrorSuccess);
  EXPECT_EQ(kx_event_state_fd(fd), 1);
  EXPECT_EQ(kx_event_wait_fd(fd, KX_EVENT_INFINITE), KX_EVENT_SIGNALLED);
  EXPECT_EQ(::write(fd, "\0", 1), -1) << "the waiter's descriptor is read-only";
  ::close(fd);
  ASSERT_EQ(NamedEvent::remove(name), kErrorSuccess);
  EXPECT_EQ(kx_event_open(name.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace platform
