// The main window's doors in one object: opened on a hidden window in this process, knocked on
// from outside the way other programs do, closed without leaving files.
#include <filesystem>
#include <string>

#include <chrono>
#include <thread>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QVBoxLayout>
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
  // Declared outside the inner block because KestrixDoors keeps a reference to the claim, and its
  // paths are read again after the doors are gone.
  kestrix::InstanceClaim claim;
  ASSERT_EQ(kestrix::ClaimInstance(claim), kestrix::InstanceRole::First);
  QWidget window;
  bool running = true;
  std::string updatingPath, eventPath;
  ASSERT_EQ(kestrix::DoorPath(kestrix::kUpdatingSocketFile, updatingPath), 0u);
  ASSERT_EQ(platform::NamedEvent::pathOf(kestrix::kNoGameUpdatingEventName, eventPath), 0u);
  {
    // The block makes the destructor run after the explicit Close below, so closing twice is
    // covered as well, and the file checks follow both.
    KestrixDoors doors(claim);
    // The flag is captured by reference, which lets the loop below change the answer between two
    // requests without opening the doors again.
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
      // The door answers from a socket notifier on this same thread. A blocking receive would wait
      // for a reply that cannot be produced until events are processed.
      ASSERT_TRUE(eventually([&] {
        QApplication::processEvents();
        return client.receive(buffer, sizeof buffer, d) == 0;
      }));
      const auto reply = kestrix::ParseUpdatingReply(buffer, d.size);
      ASSERT_TRUE(reply);
      // The door turns the bool into a count: busy true is answered with lParam 1, false with 0.
      EXPECT_EQ(reply->lParam, busy ? 1 : 0);
    }

    ASSERT_FALSE(window.isVisible());
    kestrix::InstanceClaim second;
    // A second claim while the first is held gets the role Second, and making it is also the
    // knock: nothing else in the test asks for the window, which must then appear once events are
    // processed.
    EXPECT_EQ(kestrix::ClaimInstance(second), kestrix::InstanceRole::Second);
    ASSERT_TRUE(eventually([&] {
      QApplication::processEvents();
      return window.isVisible();
    }));

    int armed = 0;
    doors.CheckServerVersion(true, [&] { ++armed; });
    // Checked straight after the call, so the callback has to run before CheckServerVersion
    // returns, and just once.
    EXPECT_EQ(armed, 1);
    doors.Close();
    // The handle was opened before Close, so this shows that an outside program already holding
    // the event notices its removal.
    EXPECT_EQ(event.state(), platform::NamedEvent::State::Absent);
  }
  EXPECT_FALSE(std::filesystem::exists(updatingPath));
  EXPECT_FALSE(std::filesystem::exists(claim.paths().activationSocket));
  EXPECT_FALSE(std::filesystem::exists(eventPath));
}

// What a picture request gets back, asked from outside as kestrix-ipc does.
std::string askShot(const std::string& door, const std::string& folder) {
  // Client and door share this thread, so the loop alternates between processing events and trying
  // to receive, with a short sleep to keep it from spinning. After 30 seconds it gives up with
  // "(no answer)", which fails the caller's comparison and shows there as the reason.
  platform::LocalDatagram client;
  EXPECT_EQ(platform::LocalDatagram::openClient(client), 0u);
  const std::string m = "SHOT " + folder;
  EXPECT_EQ(client.sendTo(door, m.data(), m.size()), 0u);
  char buffer[256];
  platform::Datagram d;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    // The datagram carries no terminator, so the text is built from the received size.
    if (client.receive(buffer, sizeof buffer, d) == 0) return std::string(buffer, d.size);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "(no answer)";
}

TEST_F(WindowDoors, PictureRequestDrawsEveryTabHiddenOnesAtTheTabAreaSize) {
  kestrix::InstanceClaim claim;
  ASSERT_EQ(kestrix::ClaimInstance(claim), kestrix::InstanceRole::First);
  QMainWindow window;
  auto* tabs = new QTabWidget;
  for (const char* title : {"全部游戏", "正在下载", "已下载"}) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* text = new QLabel(QString::fromUtf8(title));
    text->setStyleSheet("background: black");
    layout->addWidget(text);
    tabs->addTab(page, QString::fromUtf8(title));
  }
  window.setCentralWidget(tabs);
  window.resize(900, 560);
  window.show();
  // The window was shown with tab 0 selected, so moving to tab 1 gives three kinds of page: tab 0
  // shown earlier and now hidden, tab 1 visible, and tab 2 not shown at all.
  tabs->setCurrentIndex(1);
  KestrixDoors doors(claim);
  doors.Open(window, [] { return false; });

  const std::string folder = dir.file("shots");
  std::filesystem::create_directories(folder);
  // The reply is the door's "SHOT " followed by the text WritePageShots returns. The 3 counts the
  // tab pages; window.png is not included.
  EXPECT_EQ(askShot(claim.paths().activationSocket, folder), "SHOT 3");
  EXPECT_EQ(tabs->currentIndex(), 1);  // no tab change, so no page was told it was shown
  // The visible page fills the tab area, so its size is the measure for the hidden ones.
  const QSize area = tabs->currentWidget()->size();
  for (int i = 0; i < 3; ++i) {
    QImage image(QString::fromStdString(folder + "/page" + std::to_string(i) + ".png"));
    ASSERT_FALSE(image.isNull()) << i;
    EXPECT_EQ(image.size(), area * image.devicePixelRatio()) << i;
    // The page's layout ran: its black label fills the middle of the picture.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::black)) << i;
  }
  EXPECT_FALSE(QImage(QString::fromStdString(folder + "/window.png")).isNull());

  const auto answer = askShot(claim.paths().activationSocket, dir.file("missing"));
  // rfind with position 0 tests for a prefix, since the folder's path follows the fixed part of
  // the message.
  EXPECT_EQ(answer.rfind("SHOT ERROR no folder", 0), 0u) << answer;
  // A refused request must not create the folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace
