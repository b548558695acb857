#include "kestrix/ui/window/main_window.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include "kestrix/catalogue/lifetime/process_objects.h"
#include "kestrix/catalogue/sync/fatal_notice.h"
#include "kestrix/common/log.h"
#include "kestrix/ui/settings/ravendock_config.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"
#include "kestrix/ui/window/about_dialog.h"
#include "kestrix/ui/window/placeholder_page.h"
#include "kestrix/ui/window/window_notifier.h"

namespace {

constexpr int kMinWidth = 900;
constexpr int kMinHeight = 560;
constexpr int kTrayTipCapacity = 127;

// The catalogue's "this program must end" notice. It runs on the sync thread and only queues the
// news, so that thread ends by itself; the window then shows the text and runs Exit. The text
// waits here and the window is told through AppShell, which reaches a live window or nothing.
constexpr uint32_t kUmFatalNotice = 0x8000 + 1;  // private to the window, above the program's numbers

std::mutex gNoticeMutex;
std::optional<std::pair<std::string, std::string>> gNotice;  // text, caption

class WindowFatalNotice : public kestrix::IFatalNotice {
 public:
  void EndProgram(const std::string& text, const std::string& caption) override {
    {
      std::lock_guard<std::mutex> lock(gNoticeMutex);
      gNotice.emplace(text, caption);
    }
    PostUm(AppShell::kMainWindow, kUmFatalNotice);
  }
};

}  // namespace

CravendockDlg::CravendockDlg(WindowServices services)
    : services_(std::move(services)),
      doors_(services_.doors ? services_.doors : std::make_shared<WindowDoors>()),
      contactLine_(new QLabel(QStringLiteral("技术支持: ") + QString::fromLatin1(kContactAddress), this)),
      registration_(AppShell::kMainWindow, this) {
  setWindowTitle(AppCaption());
  setWindowIcon(ProgramIcon());
  contactLine_->setObjectName(QStringLiteral("contactLine"));
  contactLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusBar()->addPermanentWidget(contactLine_);
  SetupMenu();
}

void CravendockDlg::SetupMenu() {
  QMenu* menu = menuBar()->addMenu(QStringLiteral("菜单"));
  auto add = [this](QMenu* m, const char* text, int id) {
    QAction* action = m ? m->addAction(QString::fromUtf8(text)) : menuBar()->addAction(QString::fromUtf8(text));
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  };
  add(menu, "批量添加", kCmdBatchAdd);
  add(menu, "系统设置", kCmdSettings);
  // Without a tray host the tray's menu is out of reach; the window's own menu ends the program too.
  menu->addSeparator();
  add(menu, "退出", kCmdExit);
  add(nullptr, "关于", kCmdAbout);
}

void CravendockDlg::SetupTray() {
  tray_ = std::make_unique<QSystemTrayIcon>(ProgramIcon());
  tray_->setToolTip(QCoreApplication::applicationName().isEmpty()
                        ? AppCaption()
                        : QCoreApplication::applicationName().left(kTrayTipCapacity));
  connect(tray_.get(), &QSystemTrayIcon::activated, this, &CravendockDlg::OnTrayActivated);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_->show();
  } else {
    kxlog()->warn("no system tray host: the window comes back when the program is started again, "
                  "SIGTERM or SIGINT ends it");
  }
}

bool CravendockDlg::Init() {
  if (initialised_) return true;
  initialised_ = true;
  doors_->Open(*this, [this] { return services_.runningTaskCount && services_.runningTaskCount() != 0; });
  kxlog()->info("=========================start=========================");
  SetupTray();
  appExit_ = services_.makeAppExitEvent ? services_.makeAppExitEvent()
                                        : std::make_shared<platform::Event>(platform::EventReset::Manual);
  if (!appExit_) {
    kxlog()->error("the exit event cannot be made; the window runs without pages");
    return false;
  }
  kestrix::SetAppExitEvent(appExit_);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  // Before the pages: the downloading page's start stores statuses, and those changes must
  // reach the pages like any later one.
  InstallWindowStatusSink(true);

  // A page starts its own work as it is built (the downloading page its task manager, whose
  // threads watch the exit event), so the pages come after the exit event, in page order.
  for (int i = 0; i < 5; ++i) {
    pages_[i] = services_.pages[i] ? services_.pages[i](i) : nullptr;
    if (!pages_[i]) pages_[i] = new PlaceholderPage(i);
    AddPage(pages_[i], QString::fromStdU16String(PageTitle(i)));
  }
  Tabs()->setCurrentIndex(4);
  Tabs()->setCurrentIndex(0);
  connect(Tabs(), &QTabWidget::currentChanged, this, &CravendockDlg::OnTabChanged);

  if (services_.catalogue) {
    catalogueStarted_ = services_.catalogue->Start(appExit_, std::make_shared<WindowFatalNotice>());
    if (!catalogueStarted_) kxlog()->error("catalogue sync not started; running without it");
  }

  setMinimumSize(kMinWidth, kMinHeight);
  move(0, 0);
  resize(kMinWidth, kMinHeight);
  show();

  if (services_.commandServer)
    commandServer_ = services_.commandServer(std::make_shared<WindowNotifier>(services_.downloadedPageReload));
  if (services_.externSync) externSync_ = services_.externSync();
  LaunchAutoUpdate();

  const uint32_t periods[3] = {services_.timing.autoUpdateMs, services_.timing.updatingEventMs,
                               services_.timing.serverVersionMs};
  for (int id = 1; id <= 3; ++id) {
    timers_[id - 1] = new QTimer(this);
    timers_[id - 1]->setInterval(int(std::min<uint32_t>(periods[id - 1], INT32_MAX)));
    connect(timers_[id - 1], &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  timers_[0]->start();
  timers_[1]->start();
  CheckServerVersion(true);
  return true;
}

QTimer* CravendockDlg::Timer(int id) const { return id >= 1 && id <= 3 ? timers_[id - 1] : nullptr; }

void CravendockDlg::LaunchAutoUpdate() { doors_->LaunchAutoUpdate(); }

void CravendockDlg::CheckServerVersion(bool first) {
  doors_->CheckServerVersion(first);
  if (first && timers_[2]) timers_[2]->start();
}

void CravendockDlg::OnTimer(int id) {
  switch (id) {
    case 1:
      LaunchAutoUpdate();
      break;
    case 2:
      doors_->SetNoGameUpdating(!services_.runningTaskCount || services_.runningTaskCount() == 0);
      break;
    case 3:
      CheckServerVersion(false);
      break;
    default:
      break;
  }
}

void CravendockDlg::OnCommand(int id) {
  switch (id) {
    case kCmdBatchAdd:
      if (services_.runBatchAdd) services_.runBatchAdd(this);
      break;
    case kCmdSettings:
      if (services_.runSettings) {
        services_.runSettings(this);
      } else {
        RavendockConfig dialog(this);
        Prompter().RunDialog(dialog);
      }
      break;
    case kCmdAbout: {
      CAboutDlg dialog(this);
      Prompter().RunDialog(dialog);
      break;
    }
    case kCmdExit:
      Exit();
      break;
    default:
      break;
  }
}

std::unique_ptr<QMenu> CravendockDlg::TrayMenu() {
  auto menu = std::make_unique<QMenu>();
  QAction* exit = menu->addAction(QStringLiteral("退出"));
  exit->setData(kCmdExit);
  // Queued: the exit sequence runs once the menu and the tray's activation have returned, not
  // inside the tray icon's own signal.
  connect(exit, &QAction::triggered, this, [this] { OnCommand(kCmdExit); }, Qt::QueuedConnection);
  return menu;
}

void CravendockDlg::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) {
    showNormal();
    raise();
    activateWindow();
  } else if (reason == QSystemTrayIcon::Context) {
    raise();
    activateWindow();
    TrayMenu()->exec(QCursor::pos());
  }
}

void CravendockDlg::OnTabChanged(int index) {
  if (QWidget* page = PageAt(index)) PostUmTo(page, UM_PAGE_ACTIVATED);
}

bool CravendockDlg::event(QEvent* e) {
  if (const UmEvent* um = UmEvent::From(e)) {
    if (um->msg == UM_GAME_STATUS_CHANGED) {
      for (int i = 0; i < 5; ++i) PostUmTo(PageAt(i), um->msg, um->wParam, um->lParam);
    } else if (um->msg == kUmFatalNotice) {
      std::optional<std::pair<std::string, std::string>> notice;
      {
        std::lock_guard<std::mutex> lock(gNoticeMutex);
        notice.swap(gNotice);
      }
      if (notice && !exited_) {
        Prompter().Message(this, QString::fromStdString(notice->second), QString::fromStdString(notice->first),
                           PromptButtons::Ok, PromptIcon::Error);
        Exit();
      }
    }
    return true;
  }
  return MainFrame::event(e);
}

void CravendockDlg::AddTaskRequest(uint32_t gid, void* record) {
  for (int i = 0; i < 5; ++i) {
    UmEvent request(UM_ADD_TASK_REQUEST, gid, reinterpret_cast<int64_t>(record));
    if (QWidget* page = PageAt(i)) QCoreApplication::sendEvent(page, &request);
  }
}

void CravendockDlg::closeEvent(QCloseEvent* e) {
  hide();
  e->ignore();
}

void CravendockDlg::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e->accept();
      return;
    default:
      MainFrame::keyPressEvent(e);
  }
}

void CravendockDlg::Exit() {
  if (exited_) return;
  exited_ = true;
  for (int i = 0; i < 5; ++i) PostUmTo(PageAt(i), UM_APP_EXIT);
  if (commandServer_) commandServer_->Stop();
  kxlog()->info("exit: pages told, command server stopped");
  // Only hidden here: Exit may run inside one of the icon's own signals; the object goes with
  // the window, after the loop has ended.
  if (tray_) tray_->hide();
  if (services_.shutdownDbClient) services_.shutdownDbClient();
  if (appExit_) appExit_->set();
  kxlog()->info("exit: exit event set");
  if (services_.catalogue && catalogueStarted_) services_.catalogue->Stop();
  kxlog()->info("exit: catalogue sync stopped");
  if (commandServer_) commandServer_->Stop();
  hide();
  if (services_.endLoop) services_.endLoop();
  kxlog()->info("Close app from menu");
  if (services_.stopDisklessServers) services_.stopDisklessServers();
  kxlog()->info("exit: diskless servers stopped");
}

CravendockDlg::~CravendockDlg() {
  // Window destruction; nothing posted from now on reaches the window.
  AppShell::Instance().Unregister(this);
  InstallWindowStatusSink(false);
  disconnect(Tabs(), nullptr, this, nullptr);  // pages going one by one must not post 1129
  Exit();
  for (QTimer* t : timers_)
    if (t) t->stop();
  if (services_.takeDbClientUsed && services_.takeDbClientUsed() && services_.shutdownDbClient)
    services_.shutdownDbClient();
  if (services_.stopGameService) services_.stopGameService();
  if (services_.closeLocalDb) services_.closeLocalDb();
  kxlog()->info("window destroyed: game service stopped, local game database closed");
  for (QWidget*& page : pages_) {
    delete page;
    page = nullptr;
  }
  kxlog()->info("window destroyed: pages released");
  // The object's own end.
  if (externSync_) externSync_->Stop();
  externSync_.reset();
  commandServer_.reset();
  tray_.reset();
  doors_->Close();
  kxlog()->info("window destroyed: external-table sync stopped, command server released");
}
