// The doors against a running window program (kx_doors_host: a hidden window, a running count):
// a second start activates it, the updating query is answered, the lock dies with its holder.
// A widget test checks the raising itself.
#include <csignal>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <gtest/gtest.h>

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/doors/tests/doors_fixture.h"
#include "kestrix/common/doors/updating_query.h"
#include "kestrix/ui/doors/activate_window.h"
#include "platform/local_datagram.h"
#include "platform/lock_file.h"
#include "platform/win_error.h"

namespace {

const std::string kHost = std::string(KX_BIN_DIR) + "/kx_doors_host";

class DoorsHost : public DoorsTest {
 protected:
  // The spawn is checked with EXPECT because gtest's ASSERT macros need a function returning void;
  // after a failed spawn the test goes on with whatever pid holds, 0 unless spawnProcess changed
  // it.
  pid_t startHost(const std::vector<std::string>& extra, const std::string& out) {
    std::vector<std::string> argv{kHost, "--out", out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_t pid = 0;
    EXPECT_EQ(platform::spawnProcess(argv, {}, pid), 0u);
    return pid;
  }
  // The replies to one query, waiting for as many as the target gets (bounded generously).
  std::vector<std::string> query(kestrix::UpdatingTarget target) {
    std::string path;
    EXPECT_EQ(kestrix::DoorPath(kestrix::kUpdatingSocketFile, path), 0u);
    platform::LocalDatagram client;
    EXPECT_EQ(platform::LocalDatagram::openClient(client), 0u);
    const auto m = kestrix::EncodeUpdatingRequest({target, 9});
    EXPECT_EQ(client.sendTo(path, m.data(), m.size()), 0u);
    std::vector<std::string> lines;
    // A request aimed at Window is answered twice, one aimed at Thread once. The loop ends when
    // that many replies are in or when a wait returns nonzero, so missing replies show up as a
    // short list in the caller's comparison.
    const size_t expected = target == kestrix::UpdatingTarget::Window ? 2 : 1;
    while (lines.size() < expected && client.waitReadable(30000) == 0) {
      uint8_t buffer[64];
      platform::Datagram d;
      // Takes everything already queued, so a surplus reply that arrives together with the
      // expected ones lengthens the list and fails the comparison.
      while (client.receive(buffer, sizeof buffer, d) == 0) {
        const auto r = kestrix::ParseUpdatingReply(buffer, d.size);
        // A reply that does not parse still adds an entry, so it counts towards the expected
        // number and the mismatch is visible as "bad".
        lines.push_back(r ? "1135 " + std::to_string(r->wParam) + " " + std::to_string(r->lParam) : "bad");
      }
    }
    return lines;
  }
};

TEST_F(DoorsHost, SecondStartActivatesTheHostWhichAnswersTheQueryUntilKilled) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* activated;
    const char* answer;
  } const cases[] = {
      {"hidden window, nothing running", {}, "activated window visible=1", "1135 0 0"},
      {"modal dialog open, one task running", {"--running", "1", "--modal"}, "activated modal", "1135 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One output file per case: the second case must not find the "ready" line that the first host
    // wrote.
    const std::string out = dir.file(std::string("host-") + (c.args.empty() ? "a" : "b") + ".txt");
    const pid_t host = startHost(c.args, out);
    started_.push_back(host);
    // Orders the two starts. Without this wait the second process could take the instance lock
    // first and become the host itself.
    ASSERT_TRUE(eventually([&] { return platform_test::readFile(out) == "ready\n"; }));

    const std::string secondOut = dir.file("second.txt");
    const pid_t second = startHost({}, secondOut);
    platform::ProcessExit exit;
    ASSERT_EQ(platform::waitProcess(second, platform::kInfinite, exit), 0u);
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(std::filesystem::exists(secondOut));  // the second start wrote nothing
    // The whole content is compared, so a wrong or repeated activation line fails too. It is
    // polled because the host writes the line in its own process, possibly after the second start
    // has exited.
    ASSERT_TRUE(eventually([&] { return platform_test::readFile(out) == std::string("ready\n") + c.activated + "\n"; }))
        << platform_test::readFile(out);

    EXPECT_EQ(query(kestrix::UpdatingTarget::Window), (std::vector<std::string>{c.answer, c.answer}));
    EXPECT_EQ(query(kestrix::UpdatingTarget::Thread), (std::vector<std::string>{c.answer}));

    std::string lockPath;
    ASSERT_EQ(kestrix::DoorPath(kestrix::kInstanceLockFile, lockPath), 0u);
    platform::LockFile lock;
    EXPECT_EQ(platform::LockFile::tryAcquire(lockPath, lock), platform::kErrorSharingViolation);
    // SIGKILL leaves the host no chance to run any clean-up, so the lock taken below shows that
    // its release does not depend on an orderly exit. The wait has to come first, since the signal
    // alone does not mean the process is gone.
    ASSERT_EQ(platform::terminateProcess(host, SIGKILL), 0u);
    ASSERT_EQ(platform::waitProcess(host, platform::kInfinite, exit), 0u);
    // The host has been waited for, so its pid may be reused by the system and must not stay in
    // the list.
    started_.clear();
    EXPECT_EQ(platform::LockFile::tryAcquire(lockPath, lock), 0u);  // the kernel freed it with its holder
  }
}

TEST(ActivateWindow, RaisesTheOpenModalDialogElseShowsTheWindow) {
  QWidget window;
  window.showMinimized();
  ActivateWindow(&window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  // Hidden again so that the next check can tell whether ActivateWindow touched the window while
  // the dialog was open.
  window.hide();
  QDialog dialog(&window);
  dialog.setModal(true);
  dialog.show();
  // The case rests on Qt reporting this dialog as the active modal widget, so that is asserted
  // before the call under test.
  ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
  ActivateWindow(&window);
  EXPECT_FALSE(window.isVisible());  // the dialog is what the administrator must answer
  EXPECT_TRUE(dialog.isVisible());
  // With the dialog hidden there is no modal widget left, and the same call falls back to showing
  // the window.
  dialog.hide();
  ActivateWindow(&window);
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
