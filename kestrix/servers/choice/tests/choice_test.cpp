// The choice of the process's game service: the gate, the three rules over config.ini and the
// foreign service records, the holder that keeps a choice, its end, and 16 threads at the first
// choice.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "kestrix/servers/choice/tests/choice_fixture.h"
#include "kestrix/servers/cloud/game_service_trovcloud.h"

using namespace kestrix;
using namespace choice_test;

namespace {

// Lies outside the unsigned record states, so it can't be mixed up with kNoState (0), which stands
// for a record that exists but has no readable state.
constexpr int kAbsent = -1;

struct RuleCase {
  const char* what;
  const char* config;  // nullptr: no config.ini
  int manager;         // state of trovgamemgr64's record, kAbsent: no record
  int update;          // state of qelupdate's record, kAbsent: no record
  bool gate;
  GameServiceKind kind;
  // Tells the two ways to no service apart: when the rules find no kind the line is logged, when
  // the gate is closed nothing is.
  bool unknownLogged;
};

TEST_F(ChoiceTest, RulesGiveTheKindAndItsLogLines) {
  // The rows with a stopped manager and with a stateless one differ on purpose: with qelupdate
  // running, a manager in state 1 still gives no kind, while a manager in state 0 gives R7625.
  const RuleCase cases[] = {
      {"mainip: cloud, whatever the services", "[gamedb]\nmainip=10.0.0.1\n", kStopped, kRunning, true,
       GameServiceKind::Cloud, false},
      {"manager running", nullptr, kRunning, kAbsent, true, GameServiceKind::D9929, false},
      {"manager running, qelupdate running", "", kRunning, kRunning, true, GameServiceKind::D9929, false},
      {"manager running, qelupdate stopped", "[gamedb]\nmainip=\n", kRunning, kStopped, true, GameServiceKind::D9929,
       false},
      {"manager stopped, qelupdate running", nullptr, kStopped, kRunning, true, GameServiceKind::None, true},
      {"manager without state, qelupdate running", nullptr, kNoState, kRunning, true, GameServiceKind::R7625, false},
      {"manager without state, qelupdate stopped", nullptr, kNoState, kStopped, true, GameServiceKind::None, true},
      {"manager without state, no qelupdate", nullptr, kNoState, kAbsent, true, GameServiceKind::None, true},
      {"gate closed: no adapter", "[gamedb]\nmainip=10.0.0.1\n", kRunning, kRunning, false, GameServiceKind::None,
       false},
      {"gate closed: manager not installed", nullptr, kAbsent, kRunning, true, GameServiceKind::None, false},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The holder keeps a choice once made; without the reset every row after the first would get
    // the first row's cloud service.
    ResetGameServiceForTest();
    std::filesystem::remove(dir.file("config.ini"));
    if (c.config) writeConfig(c.config);
    // Both records are set in every row. Taking one away matters as much as writing it, since the
    // rows share one service store and would inherit the earlier row's record.
    for (auto [name, state] : {std::pair{kGameServerService, c.manager}, std::pair{kR7625UpdateService, c.update}}) {
      if (state == kAbsent) unplant(name);
      else plant(name, uint32_t(state));
    }
    openGate(c.gate);
    // The log grows over all rows, so only the text added by this row's call is counted.
    const std::string before = log.text();
    const auto service = GetGameService();
    const std::string lines = log.text().substr(before.size());
    EXPECT_EQ(KindOfGameService(service.get()), c.kind);
    // No kind and an empty pointer must go together, as callers test the pointer.
    EXPECT_EQ(service == nullptr, c.kind == GameServiceKind::None);
    EXPECT_EQ(countOf(lines, "error unknown game service.\n"), c.unknownLogged ? 1u : 0u) << lines;
  }
}

TEST_F(ChoiceTest, CloudServersFromGamedb) {
  struct Case {
    const char* what;
    const char* config;  // nullptr: no config.ini
    std::u16string main;
    std::vector<std::u16string> broadcast;
    uint16_t dport, bport;
  } const cases[] = {
      {"empty pieces skipped, default ports", "[gamedb]\nmainip=10.0.0.1\nbroadcastips=10.0.0.2;;10.0.0.3;\n",
       u"10.0.0.1", {u"10.0.0.2", u"10.0.0.3"}, 11550, 12000},
      {"hexadecimal port", "[GameDB]\nMainIP=10.0.0.1\nbport=0x2EE0\ndport=0x2d1e\n", u"10.0.0.1", {}, 11550, 12000},
      {"ports cut to 16 bits", "[gamedb]\nmainip=h\ndport=76086\nbport=-1\n", u"h", {}, 10550, 65535},
      {"no number keeps the default", "[gamedb]\nmainip=h\ndport=12a\nbport=0x\n", u"h", {}, 11550, 12000},
      {"spaces are kept inside pieces", "[gamedb]\nmainip=h\nbroadcastips=a ; b\n", u"h", {u"a ", u" b"}, 11550,
       12000},
      {"byte-order mark", "\xEF\xBB\xBF[gamedb]\nmainip=10.0.0.9\n", u"10.0.0.9", {}, 11550, 12000},
      {"no file", nullptr, u"", {}, 11550, 12000},
      {"empty file", "", u"", {}, 11550, 12000},
      {"no text", "\x01\x02\xFF\xFE garbage", u"", {}, 11550, 12000},
  };
  // Ports keep their lower 16 bits: 76086 - 65536 = 10550, and -1 becomes 65535. Text that is not
  // a number to its end, such as "12a" or "0x", leaves the default in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.file("config.ini"));
    if (c.config) writeConfig(c.config);
    const CloudServers s = ReadCloudServers();
    EXPECT_EQ(s.main, c.main);
    EXPECT_EQ(s.broadcast, c.broadcast);
    EXPECT_EQ(s.dport, c.dport);
    EXPECT_EQ(s.bport, c.bport);
  }
  // A settings file too large to be one is left unread.
  writeConfig("[gamedb]\nmainip=10.0.0.1\n;" + std::string(2 << 20, 'x') + "\n");
  // The mainip stands ahead of the 2 << 20 = 2097152 filler characters, so an empty main shows
  // that the file was dropped whole and not read up to a limit.
  EXPECT_TRUE(ReadCloudServers().main.empty());
  EXPECT_NE(log.text().find("for the game service failed"), std::string::npos);
}

TEST_F(ChoiceTest, TheCloudKindServesMainAndEachBroadcastAddressOnce) {
  writeConfig("[gamedb]\nmainip=10.0.0.1\nbroadcastips=10.0.0.2;;10.0.0.1;10.0.0.3;\n");
  // Needed even for the cloud kind: without the manager's record the gate is closed and no service
  // is chosen.
  plant(kGameServerService, kRunning);
  const auto service = GetGameService();
  auto* cloud = dynamic_cast<GameService_trovcloud*>(service.get());
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(cloud->servers(), (std::unordered_set<std::u16string>{u"10.0.0.1", u"10.0.0.2", u"10.0.0.3"}));
}

TEST_F(ChoiceTest, NoKindIsRetriedAtEveryCallAndAChoiceIsKeptWhateverChangesLater) {
  plant(kGameServerService, kStopped);
  plant(kR7625UpdateService, kRunning);
  EXPECT_EQ(GetGameService(), nullptr);
  EXPECT_EQ(GetGameService(), nullptr);
  // Two calls, two lines: a result of no kind is not remembered, so the rules run again each time.
  EXPECT_EQ(countOf(log.text(), "error unknown game service.\n"), 2u);

  plant(kGameServerService, kRunning);
  const auto chosen = GetGameService();
  ASSERT_EQ(KindOfGameService(chosen.get()), GameServiceKind::D9929);

  // Settings and service states are not read again.
  writeConfig("[gamedb]\nmainip=10.0.0.1\n");
  plant(kGameServerService, kStopped);
  // Compares the pointers, not the kinds. Had the settings been read again, the new mainip would
  // have given a cloud service.
  EXPECT_EQ(GetGameService(), chosen);

  // The gate is asked at every call; the holder keeps the service while it is closed.
  const std::string before = log.text();
  openGate(false);
  EXPECT_EQ(GetGameService(), nullptr);
  EXPECT_EQ(log.text(), before);
  openGate(true);
  EXPECT_EQ(GetGameService(), chosen);
  // Still the two lines from the start: neither the kept choice nor the closed gate ran into the
  // rules' failure line.
  EXPECT_EQ(countOf(log.text(), "error unknown game service.\n"), 2u);
}

TEST_F(ChoiceTest, TheEndStopsTheServiceUnderTheLockAndReleasingItChoosesNothingAgain) {
  writeConfig("[gamedb]\nmainip=127.0.0.1\n");
  plant(kGameServerService, kRunning);
  const auto service = GetGameService();
  auto* cloud = dynamic_cast<GameService_trovcloud*>(service.get());
  ASSERT_NE(cloud, nullptr);
  EXPECT_FALSE(cloud->pool().stopped());

  EndGameService(false);
  // The plain pointer is still good here because the test's own shared pointer keeps the service
  // alive.
  EXPECT_TRUE(cloud->pool().stopped());
  EXPECT_EQ(GetGameService(), service);  // kept until released

  // A weak reference does not count as an owner, so its expiry tells when the last owner has gone.
  std::weak_ptr<GameService> watch = service;
  EndGameService(true);
  EXPECT_FALSE(watch.expired());  // this caller still holds it
  // The gate is open and mainip still names a cloud server, so only the end itself can explain the
  // empty result.
  EXPECT_EQ(GetGameService(), nullptr);
  EXPECT_EQ(countOf(log.text(), "unknown game service."), 0u);
  const_cast<std::shared_ptr<GameService>&>(service).reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(ChoiceTest, SixteenThreadsAtTheFirstChoiceAllGetOneService) {
  plant(kGameServerService, kRunning);
  // A race need not show in one run, so the first choice is repeated 20 times.
  for (int round = 0; round < 20; ++round) {
    // Empties the holder, which makes each round a first choice again.
    ResetGameServiceForTest();
    constexpr int kThreads = 16;
    // The threads report in through ready and then spin on go, so that all 16 reach GetGameService
    // as close together as possible and not in the order they were started.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::shared_ptr<GameService>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        // Each thread writes only its own slot of a vector sized beforehand, so the results need
        // no lock.
        got[i] = GetGameService();
      });
    while (ready.load() < kThreads) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_NE(got[0], nullptr);
    for (const auto& s : got) ASSERT_EQ(s, got[0]) << "round " << round;
    // 16 copies and the holder's make 17. A higher count would mean that some other owner was left
    // behind by the race.
    EXPECT_EQ(got[0].use_count(), kThreads + 1);  // the threads' copies and the holder's
  }
}

}  // namespace
