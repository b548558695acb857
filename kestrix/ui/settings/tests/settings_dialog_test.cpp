#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "kestrix/download/base/settings_dialog_hook.h"
#include "kestrix/ui/settings/autostart_entry.h"
#include "kestrix/ui/settings/check_combo_box.h"
#include "kestrix/ui/settings/ravendock_config.h"
#include "kestrix/ui/settings/service_restart.h"
#include "kestrix/ui/settings/ui_invoker.h"
#include "kestrix/ui/shell/prompter.h"
#include "platform/ini.h"
#include "platform/service_manager.h"
#include "platform/tests/test_dir.h"

namespace {

namespace fs = std::filesystem;
using platform_test::readFile;
using platform_test::writeFile;
using Clock = std::chrono::steady_clock;

std::vector<std::string> Items(QComboBox* combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
  return out;
}

// The letters of the ticked items (an item shows its letter, then its folder).
std::vector<std::string> Ticked(CCheckComboBox* combo) {
  std::vector<std::string> out;
  for (int i = 0; i < combo->count(); ++i)
    if (combo->GetCheck(i)) out.push_back(combo->itemText(i).left(1).toStdString());
  return out;
}

// A data folder (config.ini, the engine's vnet.ini), an autostart folder and an empty service
// store of the test; every prompt answered "ok" and recorded.
class SettingsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Data("tarnelservice/appdata/conf"));
    fs::create_directories(dir.file("d"));
    fs::create_directories(dir.file("e"));
    fs::create_directories(dir.file("store"));
    setenv("KX_DATA_DIR", Data("").c_str(), 1);
    setenv("KX_SERVICE_ROOT", dir.file("store").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    previous = SetPrompter(std::make_unique<ScriptedPrompter>("ok"));
  }
  void TearDown() override {
    WaitForRestarts();
    SetPrompter(std::move(previous));
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("KX_SERVICE_ROOT");
    unsetenv("KX_DATA_DIR");
  }
  // Room for a loaded machine: the wait ends with the last restart.
  static void WaitForRestarts() {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (PendingServiceRestarts() > 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string Data(const std::string& name) { return dir.file("data/" + name); }
  std::string Entry() { return dir.file("xdg/autostart/kestrix.desktop"); }
  // [drives] maps D and E to existing folders and F to none; the rest is the case's [config].
  void Config(const std::string& keys) {
    writeFile(Data("config.ini"), "[config]\n" + keys + "[drives]\nD=" + dir.file("d") + "\nE=" + dir.file("e") +
                                      "\nF=" + dir.file("none") + "\n");
  }
  // A disk item as the list shows it: the letter, then its folder.
  std::string Disk(char letter) {
    return std::string(1, letter) + "    " + dir.file(std::string(1, char(letter - 'A' + 'a')));
  }
  std::string Key(const char* key, const char* file = "config.ini") {
    return platform::getProfileString(std::string_view(file) == "vnet.ini" ? "NET" : "config", key, "<missing>",
                                      Data(std::string(file) == "vnet.ini" ? "tarnelservice/appdata/conf/vnet.ini" : file));
  }
  std::unique_ptr<RavendockConfig> Dialog() {
    auto dialog = std::make_unique<RavendockConfig>();
    dialog->SetAutostartEntry(Entry());  // never the machine's own folder, also as root
    dialog->SetAutostartProgram("/opt/kestrix/kestrix");
    return dialog;
  }
  ScriptedPrompter& Prompts() { return dynamic_cast<ScriptedPrompter&>(Prompter()); }
  std::vector<std::string> PromptTexts() {
    std::vector<std::string> out;
    for (const auto& p : Prompts().Prompts()) out.push_back(p.caption.toStdString() + "|" + p.text.toStdString());
    return out;
  }

  platform_test::TestDir dir;
  std::unique_ptr<IPrompter> previous;
};

using settings_dialog = SettingsDialogTest;

TEST_F(settings_dialog, ReadsEveryControl) {
  struct Case {
    const char* keys;
    std::vector<std::string> speed;
    int speedIndex;
    std::vector<std::string> tasks;
    int tasksIndex;
    std::vector<std::string> disks, ticked;
    bool configured, nodeSync, autoStart;
    int reserved;
  };
  const std::vector<std::string> speeds{"1000", "2000", "4000", "8000", "16000", "32000", "64000", "128000", "256000"};
  const std::vector<std::string> tasks{"1", "2", "3", "4", "5", "6", "7"};
  const std::vector<std::string> mapped{Disk('D'), Disk('E')};
  const Case cases[] = {
      // Nothing stored: the "not set" values select the first item; D and E (mapped to existing
      // folders) are offered with their folders, F (folder missing) is not, nor is C.
      {"", speeds, 0, tasks, 0, mapped, {}, false, true, false, 0},
      {"speed=5000\ntasks=10\ndisk=d,e\nnodesync=0\nautostart=1\ndiskleft=80\n",
       {"1000", "2000", "4000", "5000", "8000", "16000", "32000", "64000", "128000", "256000"}, 3,
       {"1", "2", "3", "4", "5", "6", "7", "10"}, 7, mapped, {"D", "E"}, true, false, true, 3},
      {"speed=7\ntasks=100\ndisk=$\nnodesync=\ndiskleft=25\n", speeds, 0, tasks, 0, mapped, {}, false, true, false, 0},
      // Configured letters without a folder (X, C, F) are not offered: nothing ticked.
      {"speed=4000\ntasks=3\ndisk=x;c;f\nnodesync=1\ndiskleft=100\n", speeds, 2, tasks, 2, mapped, {}, false, true,
       false, 4},
  };
  for (const Case& c : cases) {
    Config(c.keys);
    auto dialog = Dialog();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "系统配置");
    EXPECT_EQ(Items(dialog->Speed()), c.speed) << c.keys;
    EXPECT_EQ(dialog->Speed()->currentIndex(), c.speedIndex) << c.keys;
    EXPECT_EQ(Items(dialog->Tasks()), c.tasks) << c.keys;
    EXPECT_EQ(dialog->Tasks()->currentIndex(), c.tasksIndex) << c.keys;
    EXPECT_EQ(Items(dialog->Disks()), c.disks) << c.keys;
    EXPECT_EQ(Ticked(dialog->Disks()), c.ticked) << c.keys;
    EXPECT_EQ(dialog->Configured(), c.configured) << c.keys;
    EXPECT_EQ(dialog->NodeSync()->isChecked(), c.nodeSync) << c.keys;
    EXPECT_EQ(dialog->AutoStart()->isChecked(), c.autoStart) << c.keys;
    EXPECT_EQ(Items(dialog->Reserved()), (std::vector<std::string>{"20G", "30G", "50G", "80G", "100G"}));
    EXPECT_EQ(dialog->Reserved()->currentIndex(), c.reserved) << c.keys;
    EXPECT_TRUE(dialog->NoDiskHint()->isHidden()) << c.keys;
  }
}

TEST_F(settings_dialog, WithoutAMappedDiskItSaysHowToMapOne) {
  for (const char* drives : {"", "[drives]\nF=/nonexistent/kx-f\n"}) {
    writeFile(Data("config.ini"), std::string("[config]\ndisk=C\n") + drives);
    auto dialog = Dialog();
    EXPECT_EQ(dialog->Disks()->count(), 0) << drives;
    EXPECT_FALSE(dialog->Configured());
    EXPECT_FALSE(dialog->NoDiskHint()->isHidden());
    const std::string hint = dialog->NoDiskHint()->text().toStdString();
    EXPECT_NE(hint.find(Data("config.ini")), std::string::npos) << hint;
    EXPECT_NE(hint.find("[drives]"), std::string::npos) << hint;
    EXPECT_NE(hint.find("D=/srv/games/d"), std::string::npos) << hint;
    // Nothing can be ticked, so a save is refused as with no disk.
    dialog->OnSave();
    EXPECT_EQ(PromptTexts().back(), "保存配置|请配置下载盘");
    EXPECT_EQ(Key("disk"), "");
  }
}

TEST_F(settings_dialog, SaveWritesKeysAndKeepsTheRest) {
  writeFile(Data("config.ini"), "; kept comment\r\n[config]\r\nnetbarid=77\r\ndisk=d\r\nspeed=5000\r\n[drives]\r\nD=" +
                                    dir.file("d") + "\r\n[update]\r\nver=3\r\n");
  writeFile(Data("tarnelservice/appdata/conf/vnet.ini"), "[NET]\nLOCAL_PORT=1\nNODE=abc\n[LOG]\nlevel=2\n");
  auto dialog = Dialog();
  dialog->Disks()->SetCheck(dialog->Disks()->AddString("E"), true);
  dialog->Tasks()->setCurrentText("3");
  dialog->NodeSync()->setChecked(false);
  dialog->Reserved()->setCurrentIndex(2);
  dialog->open();
  dialog->OnSave();
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(dialog->Configured());
  EXPECT_EQ(PromptTexts(), std::vector<std::string>{"保存配置|保存成功"});
  EXPECT_EQ(readFile(Data("config.ini")),
            "; kept comment\r\n[config]\r\nnetbarid=77\r\ndisk=D, E\r\nspeed=5000\r\ntasks=3\r\nautostart=0\r\n"
            "nodesync=0\r\ndiskleft=50\r\n[drives]\r\nD=" +
                dir.file("d") + "\r\n[update]\r\nver=3\r\n");
  EXPECT_EQ(readFile(Data("tarnelservice/appdata/conf/vnet.ini")),
            "[NET]\nLOCAL_PORT=9927\nNODE=abc\nSUPERNODE=9927\n[LOG]\nlevel=2\n");

  // Without the engine's folder vnet.ini cannot be written: logged, the save still succeeds.
  fs::remove_all(Data("tarnelservice"));
  auto again = Dialog();
  again->OnSave();
  EXPECT_EQ(again->result(), QDialog::Accepted);
  EXPECT_FALSE(fs::exists(Data("tarnelservice")));
}

TEST_F(settings_dialog, RefusedSavesKeepTheDialogOpen) {
  // No disk ticked: disk is written empty first, nothing after it.
  Config("disk=$\nspeed=2000\n");
  auto dialog = Dialog();
  dialog->open();
  dialog->OnSave();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(PromptTexts(), std::vector<std::string>{"保存配置|请配置下载盘"});
  EXPECT_EQ(Key("disk"), "");
  EXPECT_EQ(Key("tasks"), "<missing>");
  EXPECT_EQ(Key("LOCAL_PORT", "vnet.ini"), "<missing>");

  // No reserved-space choice: every key before it written, diskleft not.
  dialog->Disks()->SetCheck(1, true);  // E
  dialog->Reserved()->setCurrentIndex(-1);
  dialog->OnSave();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(PromptTexts().back(), "保存配置|请配置剩余磁盘空间");
  EXPECT_EQ(Key("disk"), "E");
  EXPECT_EQ(Key("speed"), "2000");
  EXPECT_EQ(Key("tasks"), "1");
  EXPECT_EQ(Key("nodesync"), "1");
  EXPECT_EQ(Key("autostart"), "0");
  EXPECT_EQ(Key("SUPERNODE", "vnet.ini"), "9927");
  EXPECT_EQ(Key("diskleft"), "<missing>");
  EXPECT_FALSE(dialog->Configured());
  dialog->done(QDialog::Rejected);
}

TEST_F(settings_dialog, CloseButtonSavesUntilConfiguredEscNeverSaves) {
  // Unconfigured: the close button runs the save, which ends the dialog.
  Config("");
  auto dialog = Dialog();
  dialog->Disks()->SetCheck(0, true);
  dialog->show();
  dialog->close();  // the close itself is refused; the save ends the dialog
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(Key("disk"), "D");
  EXPECT_EQ(Key("diskleft"), "20");

  // Unconfigured and nothing ticked: the close button cannot end it.
  Config("");
  auto stuck = Dialog();
  stuck->show();
  stuck->close();
  EXPECT_TRUE(stuck->isVisible());
  EXPECT_EQ(PromptTexts().back(), "保存配置|请配置下载盘");
  stuck->done(QDialog::Rejected);

  // Configured: the close button and Esc end it without writing anything.
  fs::remove(Data("tarnelservice/appdata/conf/vnet.ini"));
  for (bool esc : {false, true}) {
    Config("disk=D\n");
    const std::string before = readFile(Data("config.ini"));
    auto configured = Dialog();
    configured->Disks()->SetCheck(0, true);
    configured->show();
    if (esc)
      QTest::keyClick(configured.get(), Qt::Key_Escape);
    else
      configured->close();
    EXPECT_FALSE(configured->isVisible()) << esc;
    EXPECT_EQ(configured->result(), QDialog::Rejected) << esc;
    EXPECT_EQ(readFile(Data("config.ini")), before) << esc;
    EXPECT_FALSE(fs::exists(Data("tarnelservice/appdata/conf/vnet.ini"))) << esc;
  }

  // Unconfigured: Esc ends it without writing.
  Config("");
  const std::string before = readFile(Data("config.ini"));
  auto escaped = Dialog();
  escaped->Disks()->SetCheck(0, true);
  escaped->show();
  QTest::keyClick(escaped.get(), Qt::Key_Escape);
  EXPECT_FALSE(escaped->isVisible());
  EXPECT_EQ(readFile(Data("config.ini")), before);
}

// The program path as a Desktop Entry reader gets it back from an Exec line holding one
// quoted argument.
std::string UnquoteExec(const std::string& line) {
  std::string value, unescaped, out;
  value = line.substr(5);
  for (size_t i = 0; i < value.size(); ++i) {  // the string escape of the file format
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    unescaped += value[i];
  }
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') return "<unquoted>";
  for (size_t i = 1; i + 1 < unescaped.size(); ++i) {  // the quoting rule and the field codes
    if (unescaped[i] == '\\') ++i;
    else if (unescaped[i] == '%') ++i;
    out += unescaped[i];
  }
  return out;
}

bool DesktopFileValid(const std::string& path) {
  const std::string cmd = "desktop-file-validate '" + path + "' >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());  // the path is the test's own temporary folder
  return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

TEST_F(settings_dialog, AutostartEntry) {
  EXPECT_EQ(AutostartEntryPath(),
            geteuid() == 0 ? std::string("/etc/xdg/autostart/kestrix.desktop") : Entry());
  // Exec lines the format cannot hold are refused, the rest read back to the path.
  for (const std::string& path : {std::string("/opt/my games/$HOME/kestrix"), std::string("/a/\"q\"/`x`/b\\c/100%/k")}) {
    const std::string exec = DesktopExecLine(path);
    EXPECT_EQ(UnquoteExec(exec), path) << exec;
  }
  EXPECT_EQ(DesktopExecLine("/a/line\nExec=/bin/evil"), "");
  EXPECT_EQ(DesktopExecLine(std::string("/a/\xff\xfe/k")), "");

  const std::string program = dir.file("my games/$kestrix");
  Config("disk=D\n");
  auto dialog = Dialog();
  dialog->SetAutostartProgram(program);
  dialog->AutoStart()->setChecked(true);
  dialog->OnSave();
  ASSERT_TRUE(fs::exists(Entry()));
  EXPECT_TRUE(DesktopFileValid(Entry())) << readFile(Entry());
  const std::string text = readFile(Entry());
  const size_t at = text.find("\nExec=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(UnquoteExec(text.substr(at + 1, text.find('\n', at + 1) - at - 1)), program);

  // Saved again with the same program: the file is not rewritten.
  struct stat before {};
  ASSERT_EQ(::stat(Entry().c_str(), &before), 0);
  const timespec old{1000000000, 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, Entry().c_str(), times, 0), 0);
  auto again = Dialog();
  again->SetAutostartProgram(program);
  ASSERT_TRUE(again->AutoStart()->isChecked());
  again->OnSave();
  struct stat after {};
  ASSERT_EQ(::stat(Entry().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, old.tv_sec);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Another program path: rewritten.
  auto moved = Dialog();
  moved->SetAutostartProgram("/srv/kestrix");
  moved->OnSave();
  EXPECT_NE(readFile(Entry()).find("Exec=\"/srv/kestrix\"\n"), std::string::npos);

  // Unticked: removed; saving unticked again with no file is fine.
  for (int i = 0; i < 2; ++i) {
    auto off = Dialog();
    off->AutoStart()->setChecked(false);
    off->OnSave();
    EXPECT_FALSE(fs::exists(Entry()));
    EXPECT_EQ(Key("autostart"), "0");
  }
  EXPECT_EQ(SyncAutostartEntry(true, "/k", ""), platform::kErrorPathNotFound);
}

TEST_F(settings_dialog, CheckComboTogglesAndStaysOpen) {
  CCheckComboBox combo;
  for (const char* letter : {"E", "C", "D"}) combo.AddString(letter);
  EXPECT_EQ(Items(&combo), (std::vector<std::string>{"C", "D", "E"}));
  EXPECT_EQ(combo.SetCheck(3, true), -1);
  EXPECT_EQ(combo.SetCheck(-1, true), -1);
  EXPECT_EQ(combo.Text(), "");
  int changes = 0;
  combo.SetOnCheckChanged([&] { ++changes; });
  combo.resize(160, 28);
  combo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
  combo.showPopup();
  QAbstractItemView* view = combo.view();
  ASSERT_TRUE(view->isVisible());

  // A click on D ticks it; the list stays open.
  const QPoint d = view->visualRect(combo.model()->index(1, 0)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, d);
  EXPECT_TRUE(combo.GetCheck(1));
  EXPECT_TRUE(view->isVisible());
  // Space ticks the current item (D, where the click went), then E after moving down.
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_FALSE(combo.GetCheck(1));
  view->setCurrentIndex(combo.model()->index(2, 0));
  QTest::keyClick(view, Qt::Key_Space);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, d);
  EXPECT_TRUE(view->isVisible());
  EXPECT_EQ(Ticked(&combo), (std::vector<std::string>{"D", "E"}));
  EXPECT_EQ(combo.Text(), "D, E");
  EXPECT_EQ(changes, 4);
  // A double click (press, release, double-click press) is two toggles.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, d);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, d);
  EXPECT_TRUE(combo.GetCheck(1));
  combo.hidePopup();
  EXPECT_EQ(combo.Text(), "D, E");
}

class ServiceRestartTest : public SettingsDialogTest {
 protected:
  void SetUp() override {
    SettingsDialogTest::SetUp();
    ASSERT_EQ(platform::ServiceManager::open(platform::kScManagerAllAccess, scm, dir.file("store")), 0u);
  }
  void TearDown() override {
    WaitForRestarts();
    for (const auto& key : scm->store().listKeys()) {
      std::optional<platform::ServiceHandle> h;
      if (scm->openService(key, platform::kServiceAllAccess, h) == 0) h->hardStop();
    }
    SettingsDialogTest::TearDown();
  }
  platform::ServiceStatus Status() {
    std::optional<platform::ServiceHandle> h;
    platform::ServiceStatus s;
    s.currentState = 0;
    if (scm->openService("VELQS", platform::kServiceQueryStatus, h) == 0) h->queryStatus(s);
    return s;
  }
  // Creates VELQS as svc-demo with the given options and starts it; its pid once RUNNING.
  void RunVelqs(const std::string& options, std::optional<platform::ServiceHandle>& h, uint32_t& pid) {
    platform::ServiceConfig config;
    config.name = config.displayName = "VELQS";
    config.binaryPathName = "\"" + std::string(KX_BIN_DIR) + "/svc-demo\" " + options;
    ASSERT_EQ(scm->createService(config, platform::kServiceAllAccess, &h), 0u);
    ASSERT_EQ(h->start(), 0u);
    platform::ServiceStatus s;
    ASSERT_EQ(h->waitForState(platform::kServiceRunning, 30000, s), 0u);
    pid = s.processId;
  }
  std::optional<platform::ServiceManager> scm;
};

using settings_dialog_restart = ServiceRestartTest;

TEST_F(settings_dialog_restart, SaveRestartsVelqs) {
  // Without a record nothing happens.
  EXPECT_EQ(RestartService("VELQS", dir.file("store"), 1000), platform::kErrorServiceDoesNotExist);
  EXPECT_EQ(RestartService("VELQS", dir.file("no-store"), 1000) != 0, true);
  Config("disk=D\n");
  Dialog()->OnSave();
  WaitForRestarts();

  // It takes two seconds to stop, so the save is long back when the restart ends.
  std::optional<platform::ServiceHandle> h;
  uint32_t oldPid = 0;
  ASSERT_NO_FATAL_FAILURE(RunVelqs("--stop-delay-ms 2000", h, oldPid));
  platform::ServiceStatus s;

  auto dialog = Dialog();
  dialog->OnSave();
  EXPECT_EQ(PendingServiceRestarts(), 1);  // the dialog does not wait for it
  // The restart has stopped the old process and started a new one once its thread is done.
  WaitForRestarts();
  EXPECT_EQ(PendingServiceRestarts(), 0);
  ASSERT_EQ(h->waitForState(platform::kServiceRunning, 30000, s), 0u);
  EXPECT_NE(s.processId, oldPid);
  EXPECT_NE(s.processId, 0u);

  // A stopped service is only started.
  ASSERT_EQ(h->control(platform::kServiceControlStop, s), 0u);
  ASSERT_EQ(h->waitForState(platform::kServiceStopped, 30000, s), 0u);
  EXPECT_EQ(RestartService("VELQS", dir.file("store"), 5000), 0u);
  EXPECT_EQ(Status().currentState == platform::kServiceRunning ||
                Status().currentState == platform::kServiceStartPending,
            true);
}

// The old process reports STOPPED and goes 6 s later, longer than the manager's own wait for a
// stopped service on its way out (a hard stop's 5 s): the start waits for it within the stop's
// budget.
TEST_F(settings_dialog_restart, TheStartWaitsForTheStoppedProcessToGo) {
  std::optional<platform::ServiceHandle> h;
  uint32_t oldPid = 0;
  ASSERT_NO_FATAL_FAILURE(RunVelqs("--exit-delay-ms 6000", h, oldPid));
  platform::ServiceStatus s;
  ASSERT_EQ(RestartService("VELQS", dir.file("store"), 30000), 0u);
  ASSERT_EQ(h->waitForState(platform::kServiceRunning, 30000, s), 0u);
  EXPECT_NE(s.processId, oldPid);
}

// Runs fn on a thread and serves the window thread's events until it returns.
template <class Fn>
bool RunOnThread(Fn fn, std::chrono::milliseconds limit) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  const auto deadline = Clock::now() + limit;
  while (!done && Clock::now() < deadline) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  t.join();  // a caller that never returns hangs the test here, which the time limit reports
  return Clock::now() < deadline + std::chrono::seconds(1);
}

TEST_F(settings_dialog, RunSettingsDialogFromAnotherThread) {
  Config("disk=D\n");
  // No invoker: returns at once, through the download manager's hook too.
  EXPECT_EQ(kcore::RunSettingsDialogHook(), -1);
  EXPECT_EQ(UiInvoker::RunSettingsDialog(), -1);

  auto previousPrompter = SetPrompter(std::make_unique<QtPrompter>());
  {
    UiInvoker invoker;
    // The dialog opens modally on this thread while the caller waits; closed with Esc.
    bool callerWaited = false;
    std::string title;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      title = dialog->windowTitle().toStdString();
      callerWaited = true;
      dialog->reject();
    });
    closer.start();
    std::atomic<int> result{-2};
    EXPECT_TRUE(RunOnThread([&] { result = kcore::RunSettingsDialogHook(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(callerWaited);
    EXPECT_EQ(title, "系统配置");
    EXPECT_EQ(result.load(), QDialog::Rejected);
    closer.stop();

    // On the window thread itself the dialog runs directly.
    QTimer::singleShot(0, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    closer.start();
    EXPECT_EQ(UiInvoker::RunSettingsDialog(), QDialog::Rejected);
    closer.stop();
  }
  SetPrompter(std::move(previousPrompter));

  // The invoker goes while a caller waits for its queued call: the caller returns at once.
  auto invoker = std::make_unique<UiInvoker>();
  const int posted = UiInvoker::PostedCalls();
  std::atomic<int> result{-2};
  std::thread caller([&] { result = UiInvoker::RunSettingsDialog(); });
  while (UiInvoker::PostedCalls() == posted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  invoker.reset();  // its queued call never ran
  caller.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(kcore::RunSettingsDialogHook(), -1);  // the hook went with it
  EXPECT_EQ(readFile(Data("config.ini")).find("diskleft"), std::string::npos);
}

}  // namespace
