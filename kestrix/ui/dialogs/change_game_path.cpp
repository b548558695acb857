/*
 * Checks a replacement folder for one game and writes it to that game's row. A typed or picked
 * Windows path becomes a local folder through a drive map read afresh from config.ini on each
 * action, while the permitted letters are read once, at construction. Confirm tests existence,
 * then the letter, then the root folder, and the first failing test shows a message and leaves the
 * dialog open. SetGameIdText has to come before Confirm, because an empty id never reaches the
 * database.
 */
#include "kestrix/ui/dialogs/change_game_path.h"

#include <filesystem>

#include <fmt/format.h>

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "kestrix/catalogue/db/local_game_db.h"
#include "kestrix/common/log.h"
#include "kestrix/common/settings.h"
#include "kestrix/common/sql_text.h"
#include "kestrix/ui/dialogs/download_disks.h"
#include "kestrix/ui/shell/prompter.h"
#include "kestrix/ui/shell/window_fit.h"
#include "platform/drive_map.h"

namespace {

namespace fs = std::filesystem;

QString DefaultPicker(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QString(), start);
}

// Guards the id, which goes into the SQL without quotes. Ten characters is the length of
// 4294967295, so the conversion cannot overflow 64 bits and the last test only has to reject
// values such as 4294967296.
bool IsDecimal(const QString& text) {
  if (text.isEmpty() || text.size() > 10) return false;
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  return text.toULongLong() <= 0xFFFFFFFFull;
}

// The local folder of a Windows path, "" when the drive map cannot place it.
std::string LocalOf(const platform::DriveMap& map, const QString& path) {
  // Blanks are dropped for the lookup alone; the caller's text keeps them.
  const auto t = map.toLocal(path.trimmed().toStdString());
  return t.error == 0 ? t.path : std::string();
}

// Compares resolved folders rather than spellings, so dots and symbolic links do not matter. An
// error on either side gives false.
bool SameFolder(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

CChangeGamePath::CChangeGamePath(QWidget* parent, Execute execute)
    : QDialog(parent), edit_(new QLineEdit(this)), execute_(std::move(execute)), picker_(DefaultPicker) {
  // Filling in an empty function here lets Confirm call execute_ without testing it.
  if (!execute_) execute_ = [](const std::string& sql) { return LocalGameDb::Instance().Execute(sql); };
  setWindowTitle(QStringLiteral("游戏路径"));
  FitWindowOnShow(*this);
  setWindowIcon(DialogIcon());
  edit_->setObjectName("edit1018");
  edit_->setMinimumWidth(320);
  auto* browse = new QPushButton(QStringLiteral("..."), this);
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  ok->setDefault(true);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("游戏路径："), this), 0, 0);
  layout->addWidget(edit_, 0, 1);
  layout->addWidget(browse, 0, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons, 1, 0, 1, 3);
  connect(browse, &QPushButton::clicked, this, [this] { PickFolder(); });
  connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  ReadDownloadDisks(disks_);
}

// Sets both copies. PickFolder starts from path_, so text typed into the box has no effect on the
// start folder until Confirm has read it.
void CChangeGamePath::SetPath(const QString& path) {
  path_ = path;
  edit_->setText(path);
}

void CChangeGamePath::PickFolder() {
  const platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
  // A path the map cannot place gives an empty start folder.
  const QString chosen = picker_(this, QString::fromStdString(LocalOf(map, path_))).trimmed();
  if (chosen.isEmpty()) return;
  const std::string windows = map.toWindows(chosen.toStdString());
  // A folder outside every mapped disk keeps its local name; Confirm refuses it.
  SetPath(windows.empty() ? chosen : QString::fromStdString(windows));
}

// Shows path_, so Confirm must store the text before calling this. The format arrives at run time,
// hence fmt::runtime, and needs one {} for the path.
void CChangeGamePath::Refuse(const char* format) {
  Prompter().Message(this, AppCaption(), QString::fromStdString(fmt::format(fmt::runtime(format), path_.toStdString())),
                     PromptButtons::Ok, PromptIcon::None);
}

void CChangeGamePath::Confirm() {
  // Kept untrimmed for now, so the first refusal shows the text exactly as typed.
  path_ = edit_->text();
  const platform::DriveMap map = platform::DriveMap::fromConfig(ConfigIniPath());
  const std::string local = LocalOf(map, path_);
  std::error_code ec;
  // The error_code overload returns false on a failed query instead of throwing, so such a path is
  // refused like a missing one.
  if (local.empty() || !fs::exists(local, ec)) {
    Refuse("游戏路径不存在：{}");
    return;
  }
  // The later messages, the UPDATE and Path() all use this trimmed text.
  path_ = path_.trimmed();
  const char16_t first = path_.isEmpty() ? 0 : path_.at(0).toUpper().unicode();
  // A letter can be mapped without being configured: with disk=D and E mapped, E:\games\x exists
  // and is still refused here.
  if (!disks_.count(first)) {
    Refuse("路径不是游戏盘：{}");
    return;
  }
  // The cast loses nothing, since disks_ holds only A to Z.
  const auto root = map.folderOf(static_cast<char>(first));
  if (root && SameFolder(local, *root)) {
    kxlog()->warn("change game path: {} is the root of drive {}; refused", path_.toStdString(), char(first));
    Refuse("路径不能是盘符根目录：{}");
    return;
  }
  // Stays -1 when the id is rejected, so the single test below covers a bad id, a failed statement
  // and an unmatched row.
  int changed = -1;
  if (IsDecimal(gid_)) {
    const std::string sql = fmt::format("UPDATE tGameList SET gsvrpath='{}' WHERE GID={}",
                                        EscapeSqlTextA(path_.toStdString()), gid_.toStdString());
    changed = execute_(sql);
  } else {
    kxlog()->error("change game path: game id \"{}\" is not a number", gid_.toStdString());
  }
  // Unlike the refusals above, this one does not return, so the dialog closes after the message.
  if (changed != 1) {
    kxlog()->error("change game path of {} to {} changed {} rows", gid_.toStdString(), path_.toStdString(), changed);
    Refuse("修改游戏路径错误：{}");
  }
  accept();
}
