/*
 * Fills the settings dialog from config.ini and writes the user's choices back, to that file and
 * to the engine's vnet.ini. The constructor builds the widgets and then loads them, with FillDisks
 * deciding which drive letters can be ticked. From there control runs through OnSave, reached from
 * the OK button or from closeEvent. OnSave writes step by step and can stop early through Refuse,
 * leaving the earlier writes in place. The flag configured_ ties the parts together: FillDisks or
 * a completed save sets it, and closeEvent reads it to choose between closing and saving.
 */
#include "kestrix/ui/settings/ravendock_config.h"

#include <algorithm>
#include <vector>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/download/disk/game_disks.h"
#include "kestrix/download/engine/service_control.h"
#include "kestrix/ui/dialogs/download_disks.h"
#include "kestrix/ui/settings/autostart_entry.h"
#include "kestrix/ui/settings/check_combo_box.h"
#include "kestrix/ui/settings/service_restart.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/window_fit.h"
#include "platform/drive_map.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/win_error.h"

namespace {

const QString kCaption = QStringLiteral("保存配置");
// This and kTasksNotSet double as the defaults for a missing key, so a missing key and a stored
// marker take the same path: the marker is left out of the list and the first item is selected.
constexpr int kSpeedNotSet = 7;
constexpr int kTasksNotSet = 100;
// In GB. The position here is also the item's index in the combo box, and the loop that fills the
// box and the range check in OnSave both use the length 5, so a new entry means changing them too.
constexpr int kReservedGb[] = {20, 30, 50, 80, 100};
// Kept as text because it goes into the ini file as it is. The router hint in the constructor
// spells the number out separately, so the two must be changed together.
constexpr const char* kEnginePort = "9927";

// The stored value (unless it means "not set") and the fixed choices, ascending, once each.
std::vector<int32_t> Candidates(int32_t stored, int32_t notSet, const std::vector<int32_t>& fixed) {
  std::vector<int32_t> values = fixed;
  if (stored != notSet) values.push_back(stored);
  // Sorting has to come first because std::unique drops only neighbouring repeats. A stored 4000
  // merges with the fixed 4000, while a stored 5000 lands at index 3, between 4000 and 8000.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

void FillNumbers(QComboBox* combo, const std::vector<int32_t>& values, int32_t stored) {
  // Stays 0 when the stored value is not in the list, which is the case for the "not set" markers.
  int selected = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    combo->addItem(QString::number(values[i]));
    if (values[i] == stored) selected = static_cast<int>(i);
  }
  combo->setCurrentIndex(selected);
}

void WriteIni(std::string_view section, std::string_view key, std::string_view value, const std::string& file) {
  // A non-zero code means failure. It is logged and not passed on, so callers carry on with their
  // next step.
  if (uint32_t rc = platform::writeProfileString(section, key, value, file))
    kxlog()->error("write [{}] {} to {} failed: ({}){}", section, key, file, rc, platform::winErrorText(rc));
}

int32_t IntegerOf(const QString& text) { return static_cast<int32_t>(platform::parseProfileInt(text.toStdString())); }

}  // namespace

std::string VnetIniPath() { return platform::joinPath(platform::dataDir(), "tarnelservice/appdata/conf/vnet.ini"); }

RavendockConfig::RavendockConfig(QWidget* parent)
    : QDialog(parent),
      disks_(new CCheckComboBox(this)),
      speed_(new QComboBox(this)),
      tasks_(new QComboBox(this)),
      reserved_(new QComboBox(this)),
      nodeSync_(new QCheckBox(QStringLiteral("更新后主动通知无盘节点同步"), this)),
      autoStart_(new QCheckBox(QStringLiteral("开机启动器kestrix"), this)),
      noDiskHint_(new QLabel(this)),
      program_(platform::programPath()),
      entry_(AutostartEntryPath()) {
  setWindowTitle(QStringLiteral("系统配置"));
  FitWindowOnShow(*this);
  setWindowIcon(DialogIcon());
  disks_->setObjectName("combo1006");
  speed_->setObjectName("combo1007");
  tasks_->setObjectName("combo1008");
  reserved_->setObjectName("combo1016");
  nodeSync_->setObjectName("check1004");
  autoStart_->setObjectName("check1005");
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName("button1");
  ok->setDefault(true);
  // The cast gives the braced list a single element type; with mixed pointer types the loop would
  // not compile.
  for (QComboBox* combo : {static_cast<QComboBox*>(disks_), speed_, tasks_, reserved_}) combo->setMinimumWidth(140);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("下载游戏盘符"), this), 0, 0);
  grid->addWidget(disks_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("(下拉多选)"), this), 0, 2);
  grid->addWidget(new QLabel(QStringLiteral("下载限速(kb/s)"), this), 1, 0);
  grid->addWidget(speed_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("下载任务数"), this), 2, 0);
  grid->addWidget(tasks_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("游戏盘预留空间"), this), 3, 0);
  grid->addWidget(reserved_, 3, 1);
  grid->addWidget(nodeSync_, 4, 0, 1, 3);
  grid->addWidget(autoStart_, 5, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("请在路由器上映射本机9927(TCP)端口"), this), 6, 0, 1, 3);
  noDiskHint_->setObjectName("noDiskHint");
  noDiskHint_->setWordWrap(true);
  noDiskHint_->setStyleSheet(QStringLiteral("color: #b00000"));
  noDiskHint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Hidden before FillDisks runs, since that call may show it; hiding it afterwards would lose the
  // message.
  noDiskHint_->hide();
  grid->addWidget(noDiskHint_, 7, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { OnSave(); });

  FillDisks();
  const auto speed = static_cast<int32_t>(GetConfigInt("config", "speed", kSpeedNotSet));
  FillNumbers(speed_, Candidates(speed, kSpeedNotSet, {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000}),
              speed);
  const auto tasks = static_cast<int32_t>(GetConfigInt("config", "tasks", kTasksNotSet));
  FillNumbers(tasks_, Candidates(tasks, kTasksNotSet, {1, 2, 3, 4, 5, 6, 7}), tasks);
  autoStart_->setChecked(GetConfigInt("config", "autostart", 0) != 0);
  const auto reserved = static_cast<int32_t>(GetConfigInt("config", "diskleft", 20));
  // A stored size that matches no choice, such as 25, leaves index 0, so 20G is shown and the next
  // save writes 20.
  int selected = 0;
  for (int i = 0; i < 5; ++i) {
    reserved_->addItem(QStringLiteral("%1G").arg(kReservedGb[i]));
    if (kReservedGb[i] == reserved) selected = i;
  }
  reserved_->setCurrentIndex(selected);
  // Read as text so that an empty value, which means ticked, can be told apart from a stored 0.
  const std::string nodeSync = GetConfigString("config", "nodesync", "");
  nodeSync_->setChecked(nodeSync.empty() || platform::parseProfileInt(nodeSync) != 0);
}

void RavendockConfig::FillDisks() {
  // The default "$" contains no letter and so ticks nothing. Upper case matters because the
  // contains() test below is case-sensitive.
  const QString configured =
      QString::fromStdString(GetConfigString("config", "disk", "$", kConfigTextChars)).toUpper();
  // A letter is a game disk only when [drives] maps it to a folder of this machine: a letter
  // without one would be accepted here and then fail every download and move.
  const platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
  for (const std::string& problem : map.problems()) kxlog()->error("config.ini [drives]: {}", problem);
  const std::vector<GameDisk> disks = MappedGameDisks(map);
  for (const GameDisk& disk : disks) {
    const QChar letter = QLatin1Char(disk.letter);
    const int index = disks_->AddString(QString(letter), QString::fromStdString(disk.folder));
    // Looks for the letter anywhere in the text without splitting it, so "d,e" and "DE" tick the
    // same disks.
    if (configured.contains(letter)) {
      disks_->SetCheck(index, true);
      configured_ = true;
    }
  }
  for (QChar c : configured)
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z') && !IsMappedGameDisk(c.unicode(), map))
      kxlog()->warn("configured game disk {} has no folder in config.ini [drives]; not offered", char(c.unicode()));
  if (disks.empty()) {
    noDiskHint_->setText(QString::fromStdString(NoGameDiskText(ConfigIniPath())));
    noDiskHint_->show();
  }
}

// Only shows the message and leaves the dialog open. Returning void lets OnSave report and stop in
// one statement.
void RavendockConfig::Refuse(const QString& text) {
  Prompter().Message(this, kCaption, text, PromptButtons::Ok, PromptIcon::Error);
}

void RavendockConfig::OnSave() {
  const std::string config = ConfigIniPath();
  // Written before it is checked: saving with no disk leaves the value empty on purpose.
  const QString disks = disks_->Text();
  WriteIni("config", "disk", disks.toStdString(), config);
  if (disks.isEmpty()) return Refuse(QStringLiteral("请配置下载盘"));
  SetConfigInt("speed", static_cast<uint32_t>(IntegerOf(speed_->currentText())));
  SetConfigInt("tasks", static_cast<uint32_t>(IntegerOf(tasks_->currentText())));
  SetConfigInt("autostart", autoStart_->isChecked() ? 1 : 0);
  SetConfigInt("nodesync", nodeSync_->isChecked() ? 1 : 0);
  const std::string vnet = VnetIniPath();
  WriteIni("NET", "LOCAL_PORT", kEnginePort, vnet);
  WriteIni("NET", "SUPERNODE", kEnginePort, vnet);
  // Returns at once while the restart runs on another thread, so vnet.ini is written first;
  // written after this call, it could change only once the service had already started again.
  StartServiceRestart(kcore::kOldServiceName);
  SyncAutostartEntry(autoStart_->isChecked(), program_, entry_);
  const int reserved = reserved_->currentIndex();
  // The index is -1 when nothing is selected; this check keeps it from being used on kReservedGb
  // below.
  if (reserved < 0 || reserved >= 5) return Refuse(QStringLiteral("请配置剩余磁盘空间"));
  SetConfigInt("diskleft", static_cast<uint32_t>(kReservedGb[reserved]));
  configured_ = true;
  Prompter().Message(this, kCaption, QStringLiteral("保存成功"), PromptButtons::Ok, PromptIcon::Information);
  accept();
}

void RavendockConfig::closeEvent(QCloseEvent* event) {
  if (configured_) return QDialog::closeEvent(event);
  // Ignored before saving so that a refused save leaves the dialog open. After a successful save,
  // accept() in OnSave ends it, with the result Accepted and not the Rejected of a plain close.
  event->ignore();
  OnSave();
}
