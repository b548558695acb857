// The watch over the transfer service's process: which changes are a loss, told once each, and
// the line that tells one.
#include "kestrix/download/procedure/engine_loss.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds EngineWatch a scripted process id before each check and compares the loss it tells with
// the expected one, then pins the text made from a loss and the last known state. The process
// query is replaced by a lambda over a local variable, so a test changes the reported process by
// assigning to it. An id of 0 means that no process runs.
struct Step {
  uint32_t pid;                         // what the service manager reports at this check
  std::optional<kcore::EngineLoss> loss;  // what the check tells
};

TEST(EngineWatch, ALossIsToldOnceAndARestartAfterItIsNoSecondLoss) {
  const struct {
    const char* name;
    uint32_t atStart;
    std::vector<Step> steps;
  } cases[] = {
      {"killed and restarted between two checks", 100, {{100, {}}, {200, kcore::EngineLoss{100, 200}}, {200, {}}}},
      {"gone, then started again by the next call", 100, {{0, kcore::EngineLoss{100, 0}}, {300, {}}, {300, {}}}},
      {"none known at the start: the first one seen is adopted", 0, {{0, {}}, {300, {}}, {400, kcore::EngineLoss{300, 400}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t pid = c.atStart;
    // The lambda reads pid by reference and has to be in place before Start, which takes the
    // starting process from it.
    kcore::SetEngineProcessQueryForTest([&pid] { return pid; });
    kcore::EngineWatch watch;
    watch.Start();
    for (const Step& s : c.steps) {
      pid = s.pid;
      const std::optional<kcore::EngineLoss> loss = watch.Check();
      // This stops the test on a mismatch, so s.loss below is dereferenced only when it holds a
      // value.
      ASSERT_EQ(loss.has_value(), s.loss.has_value()) << s.pid;
      if (loss) {
        EXPECT_EQ(loss->lostPid, s.loss->lostPid);
        EXPECT_EQ(loss->nowPid, s.loss->nowPid);
      }
    }
  }
  // The last lambda refers to a pid that went out of scope with the loop, so the query is cleared
  // here.
  kcore::SetEngineProcessQueryForTest({});
}

TEST(EngineWatch, TheLineNamesBothProcessesTheFolderAndTheLastState) {
  kcore::EngineLastState state;
  state.gameId = 8006;
  state.folder = "/srv/games/d/mydepot/8006";
  state.folderStatus = 2;
  state.bytesTransferred = 8460000;
  state.totalBytes = 40300000;
  state.speed = 1395063;
  state.connections = 1;
  EXPECT_EQ(kcore::EngineLossLine({4321, 4400}, state),
            "engine lost: swarmelsrv(pid 4321) is gone, swarmelsrv(pid 4400) runs now; it was working on folder 8006 "
            "(/srv/games/d/mydepot/8006), last known status 2 (folder_comparing_finished), 8460000 of 40300000 bytes, "
            "1395063 B/s, 1 connections");
  // A missing status and a current pid of 0 each have their own wording.
  state.folderStatus.reset();
  EXPECT_NE(kcore::EngineLossLine({4321, 0}, state).find("is gone, none runs now;"), std::string::npos);
  EXPECT_NE(kcore::EngineLossLine({4321, 0}, state).find("last known status none,"), std::string::npos);
}

}  // namespace
