// The main window's doors in one object: opened on a hidden window in this process, knocked on
// from outside the way other programs do, closed without leaving files.
#include <filesystem>
#include <string>

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include "kestrix/common/doors/door_paths.h"
#include "kestrix/common/doors/tests/doors_fixture.h"
#include "kestrix/common/doors/updating_query.h"
#include "kestrix/ui/doors/window_doors.h"
#include "platform/local_datagram.h"
#include "platform/named_event.h"

namespace {

using WindowDoors = DoorsTest;

TEST_F(WindowDoors, OpenAnswersActivatesAndSignalsThenCloseLeavesNothing) {
  kestrix::InstanceClaim claim;
  ASSERT_EQ(kestrix::ClaimInstance(claim), kestrix::InstanceRole::First);
  QWidget window;
  bool running = true;
  std::string updatingPath, eventPath;
  ASSERT_EQ(kestrix::DoorPath(kestrix::kUpdatingSocketFile, updatingPath), 0u);
  ASSERT_EQ(platform::NamedEvent::pathOf(kestrix::kNoGameUpdatingEventName, eventPath), 0u);
  {
    KestrixDoors doors(claim);
    doors.Open(window, [&] { return running; });
    platform::NamedEvent event;
    ASSERT_EQ(platform::NamedEvent::open(kestrix::kNoGameUpdatingEventName, event), 0u);
    EXPECT_EQ(event.state(), platform::NamedEvent::State::Reset);
    doors.SetNoGameUpdating(true);
    EXPECT_EQ(event.state(), platform::NamedEvent::State::Set);
    doors.SetNoGameUpdating(false);
    EXPECT_EQ(event.state(), platform::NamedEvent::State::Reset);

    for (bool busy : {true, false}) {
      running = busy;
      platform::LocalDatagram client;
      ASSERT_EQ(platform::LocalDatagram::openClient(client), 0u);
      const auto m = kestrix::EncodeUpdatingRequest({kestrix::UpdatingTarget::Thread, 1});
      ASSERT_EQ(client.sendTo(updatingPath, m.data(), m.size()), 0u);
      uint8_t buffer[64];
      platform::Datagram d;
      ASSERT_TRUE(eventually([&] {
        QApplication::processEvents();
        return client.receive(buffer, sizeof buffer, d) == 0;
      }));
      const auto reply = kestrix::ParseUpdatingReply(buffer, d.size);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->lParam, busy ? 1 : 0);
    }

    ASSERT_FALSE(window.isVisible());
    kestrix::InstanceClaim second;
    EXPECT_EQ(kestrix::ClaimInstance(second), kestrix::InstanceRole::Second);
    ASSERT_TRUE(eventually([&] {
      QApplication::processEvents();
      return window.isVisible();
    }));

    int armed = 0;
    doors.CheckServerVersion(true, [&] { ++armed; });
    EXPECT_EQ(armed, 1);
    doors.Close();
    EXPECT_EQ(event.state(), platform::NamedEvent::State::Absent);
  }
  EXPECT_FALSE(std::filesystem::exists(updatingPath));
  EXPECT_FALSE(std::filesystem::exists(claim.paths().activationSocket));
  EXPECT_FALSE(std::filesystem::exists(eventPath));
}

}  // namespace
