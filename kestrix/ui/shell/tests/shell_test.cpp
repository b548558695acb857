/*
 * Exercises the registry, the page frame and the prompters in one process, without a user.
 * Recording objects stand in for windows: they register themselves, receive posted events when the
 * test runs the event loop, and leave their slot on destruction. The tests share the process-wide
 * registry, the default logger and the environment, so a test clears the slot or variable it set
 * and puts the logger back before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTabWidget>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/main_frame.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

namespace {

// A page that records the messages it receives.
class Recorder : public QObject {
 public:
  Recorder(int slot, std::vector<uint32_t>* log) : log_(log), reg_(slot, this) {}
  bool event(QEvent* e) override {
    if (const UmEvent* um = UmEvent::From(e)) {
      log_->push_back(um->msg);
      return true;
    }
    return QObject::event(e);
  }

 private:
  std::vector<uint32_t>* log_;
  // Destroyed before log_ and the QObject base, so the slot is cleared while the QObject part
  // still exists.
  ShellRegistration reg_;
};

TEST(AppShell, PostsReachTheRegisteredObjectInOrder) {
  std::vector<uint32_t> log;
  {
    Recorder page(AppShell::PageSlot(2), &log);
    std::thread poster([] {
      EXPECT_TRUE(PostUm(AppShell::PageSlot(2), UM_GAME_STATUS_CHANGED, 8006, 1));
      EXPECT_TRUE(PostUm(AppShell::PageSlot(2), UM_LIST_REDRAW));
    });
    poster.join();
    // The recorder lives on this thread, so nothing is delivered until here; the join before it
    // guarantees that both events are queued, in the order posted.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log, (std::vector<uint32_t>{UM_GAME_STATUS_CHANGED, UM_LIST_REDRAW}));
  }
  EXPECT_EQ(AppShell::Instance().Get(AppShell::PageSlot(2)), nullptr);
  EXPECT_FALSE(PostUm(AppShell::PageSlot(2), UM_LIST_REDRAW));  // gone: nothing to post to
  EXPECT_FALSE(PostUm(AppShell::kMainWindow, UM_APP_EXIT));
  EXPECT_FALSE(PostUm(99, UM_APP_EXIT));
}

TEST(AppShell, PostsFromOtherThreadsWhileTheWindowDies) {
  // Other threads post without pause while the UI thread creates and destroys the window
  // again and again; a post may only ever reach a live object.
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&] {
      while (!stop) posted += PostUm(AppShell::kMainWindow, UM_GAME_STATUS_CHANGED) ? 1 : 0;
    });
  std::vector<uint32_t> log;
  // At least 200 rounds, then more until 1000 posts got through, with a cap of 1000000 rounds so
  // starved posters cannot keep the test running forever. With 1500 posts after round 200 it stops
  // there; with 40 it goes on.
  for (int round = 0; round < 200 || (posted < 1000 && round < 1000000); ++round) {
    auto* window = new Recorder(AppShell::kMainWindow, &log);
    QCoreApplication::processEvents();
    delete window;
  }
  stop = true;
  for (auto& t : posters) t.join();
  QCoreApplication::processEvents();
  EXPECT_GT(posted.load(), 0);
  // Fewer may arrive than were accepted: a post queued between processEvents() and the delete is
  // dropped with its window.
  EXPECT_LE(log.size(), static_cast<size_t>(posted.load()));
}

TEST(MainFrame, FindsPagesByTheSelectedTab) {
  MainFrame frame;
  EXPECT_EQ(MainFrame::Find(), nullptr);
  // Declared after the frame, so it is destroyed first and the slot never points to a dead frame.
  ShellRegistration reg(AppShell::kMainWindow, &frame);
  EXPECT_EQ(MainFrame::Find(), &frame);
  QWidget a, b;  // destroyed before the frame, which would otherwise delete them
  frame.AddPage(&a, QStringLiteral("全部资源"));
  frame.AddPage(&b, QStringLiteral("近期新增"));
  EXPECT_EQ(frame.CurrentPage(), &a);
  frame.Tabs()->setCurrentIndex(1);
  EXPECT_EQ(frame.CurrentPage(), &b);
  EXPECT_EQ(frame.PageAt(2), nullptr);
  EXPECT_EQ(frame.PageAt(-1), nullptr);
}

TEST(Prompter, ScriptedAnswersWithinTheOfferedButtons) {
  std::ostringstream logged;
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "t", std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)));
  struct Case {
    const char* answer;
    PromptButtons buttons;
    PromptAnswer expected;
  } cases[] = {
      {"yes", PromptButtons::YesNo, PromptAnswer::Yes},   {"ok", PromptButtons::YesNo, PromptAnswer::Yes},
      {"no", PromptButtons::YesNo, PromptAnswer::No},     {"cancel", PromptButtons::YesNo, PromptAnswer::No},
      {"no", PromptButtons::Ok, PromptAnswer::Ok},        {"ok", PromptButtons::OkCancel, PromptAnswer::Ok},
      {"no", PromptButtons::OkCancel, PromptAnswer::Cancel},
  };
  for (const Case& c : cases) {
    ScriptedPrompter p(c.answer);
    EXPECT_EQ(p.Message(nullptr, "kestrix", "删除游戏?", c.buttons, PromptIcon::Question), c.expected) << c.answer;
  }
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("游戏路径"));
  EXPECT_EQ(ScriptedPrompter("ok").RunDialog(dialog), QDialog::Accepted);
  EXPECT_EQ(ScriptedPrompter("no").RunDialog(dialog), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
  // The sink writes to the local stream, so the old logger must be back before this test returns.
  spdlog::set_default_logger(previous);
  EXPECT_NE(logged.str().find("prompt: caption=kestrix|text=删除游戏?"), std::string::npos) << logged.str();
  EXPECT_NE(logged.str().find("prompt: caption=游戏路径|text=<dialog>"), std::string::npos);
}

TEST(Prompter, EnvironmentAnswersOnlyInABuildWithTestHooks) {
  setenv("KX_PROMPTS", "auto:no", 1);
  auto made = MakePrompter();
  unsetenv("KX_PROMPTS");
  auto* scripted = dynamic_cast<ScriptedPrompter*>(made.get());
  // Holds in both builds: with the hooks a scripted prompter is expected, without them its absence
  // is.
  EXPECT_EQ(scripted != nullptr, PrompterTestHooksBuilt());
  if (scripted) {
    EXPECT_EQ(scripted->Message(nullptr, "c", "t", PromptButtons::YesNo, PromptIcon::None), PromptAnswer::No);
  }
  setenv("KX_PROMPTS", "manual", 1);
  // The temporary prompter lives until the end of the full expression, so the cast sees a live
  // object.
  EXPECT_NE(dynamic_cast<QtPrompter*>(MakePrompter().get()), nullptr);
  unsetenv("KX_PROMPTS");
  EXPECT_NE(dynamic_cast<QtPrompter*>(MakePrompter().get()), nullptr);
}

}  // namespace
