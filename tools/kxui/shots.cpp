/*
 * Builds kxui's demonstration widgets on demand and provides the data folder they work on. Shots()
 * maps each name to a factory, so looking up a shot creates no widget. The factories and the
 * database code share state through KX_DATA_DIR, so PrepareDemoData has to run before a factory
 * for the demonstration folder to be used. Its flag g_demoData then lets DemoCatalogueFresh tell
 * that folder from one the caller named, which keeps demonstration games out of the caller's
 * catalogue.
 */
#include "tools/kxui/shots.h"
#include "tools/kxui/page_downloading.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "kestrix/ui/dialogs/batch_change_disk.h"
#include "kestrix/ui/dialogs/change_game_path.h"
#include "kestrix/ui/dialogs/del_game_tip.h"
#include "kestrix/ui/dialogs/disk_choose.h"
#include "kestrix/ui/kit/game_list_row.h"
#include "kestrix/ui/kit/game_status_index.h"
#include "kestrix/ui/kit/header_sort_arrow.h"
#include "kestrix/ui/kit/list_ctrl.h"
#include "kestrix/ui/kit/list_model.h"
#include "kestrix/ui/kit/search_edit.h"
#include "kestrix/ui/kit/selection_info.h"
#include "kestrix/ui/settings/ravendock_config.h"
#include "kestrix/ui/shell/app_shell.h"
#include "kestrix/ui/shell/main_frame.h"
#include "platform/paths.h"
#include "tools/kxui/batch_add_shot.h"

namespace {

// Becomes true only where PrepareDemoData creates its own folder, and is never reset.
bool g_demoData = false;

// Column n shows the field at AllGamesLayout()[n], so the order here must match that layout.
const std::vector<ColumnDef> kDemoColumns{
    {u"游戏编号", 70, kColumnLeft},  {u"游戏名称", 200, kColumnLeft}, {u"状态", 80, kColumnCentre},
    {u"大小(MB)", 90, kColumnLeft},  {u"更新时间", 150, kColumnLeft}, {u"人气", 70, kColumnLeft},
    {u"备注", 200, kColumnLeft},
};

const char16_t* const kNames[] = {u"绝地求生", u"英雄联盟", u"刺客信条·大革命", u"穿越火线", u"地下城与勇士",
                                  u"魔兽世界", u"反恐精英：全球攻势", u"永劫无间", u"原神", u"PUBG Lite"};

// A game-list page in the main frame: search box, count label and a list of 200 games.
class DemoWindow : public MainFrame {
 public:
  // The rows come from arithmetic on i alone, without clock or random numbers, so each run shows
  // the same list.
  DemoWindow() : reg_(AppShell::kMainWindow, this) {
    for (int i = 0; i < 200; ++i) {
      // Each ninth row gets a status outside 0 to 7 to show the text for an unknown one: i = 8
      // gives 99, while i = 9 gives 9 % 8 = 1.
      const uint32_t status = i % 9 == 8 ? 99 : i % 8;
      auto row = std::make_shared<GameListRow>(BuildGameListRow(
          8000 + i, kNames[i % 10], status < 8 ? GetGameStatusText(status) : u"未知", 1024u * (i * 37 % 5000 + 13),
          u"game.exe", 1700000000 + i * 3600, 1710000000 + i * 7200, i * 13 % 977,
          i % 4 == 0 ? std::u16string(u"") + char16_t(u'0' + i % 10) + u"5%" : u"--", u""));
      rows_.push_back(row);
    }
    // Sorts by column 0 with the same flag that SetHeaderSortArrow gets below; change both
    // together or the arrow misstates the order.
    SortGameListRows(rows_, AllGamesLayout(), 0, true);

    auto* page = new QWidget;
    auto* search = new CSearchEdit(page);
    search->setPlaceholderText(
        QStringLiteral("请输入拼音首字母、中文字符、英文名、游戏编号(例:jdqs、绝地求生、pubg、8006)"));
    auto* count = new QLabel(QStringLiteral("200个(1.23TB)"), page);
    count->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    count->setAlignment(Qt::AlignCenter);
    count->setMinimumWidth(120);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("查找:"), page));
    top->addWidget(search, 1);
    top->addWidget(count);
    auto* list = new CListCtrlInfoEx(page);
    auto* model = new VirtualListModel(kDemoColumns, list);
    // The model asks for cells by row number and this reads rows_ at that moment, so the count
    // given to SetItemCount must not exceed rows_.
    model->SetCellText([this](int row, int column) {
      return QString::fromStdU16String(FieldText(*rows_[row], AllGamesLayout()[column]));
    });
    model->SetRowImage([this](int row) { return FindGameStatusIndex(rows_[row]->statusText); });
    model->SetItemCount(static_cast<int>(rows_.size()));
    list->SetListModel(model);
    SetHeaderSortArrow(list, 0, true);
    list->selectRow(1);
    // Select without Clear adds row 2 to the row 1 chosen just above; another selectRow would
    // replace it.
    list->selectionModel()->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(list, 1);

    AddPage(page, QStringLiteral("全部资源"));
    for (const char* title : {"近期新增", "未下载", "已下载", "正在下载"}) AddPage(new QWidget, QString::fromUtf8(title));
    setWindowTitle(QStringLiteral("kestrix"));
    resize(900, 560);
    // The count and sizes repeat the selection of rows 1 and 2 by hand, so they must change with
    // it. The cast makes the sum 64-bit.
    SetSelectionInfo(page, 2, static_cast<int64_t>(rows_[1]->gsize) + rows_[2]->gsize);
  }

 private:
  GameRows rows_;
  ShellRegistration reg_;
};

// Turns a default-constructible widget type into a plain function that fits Shot::make. Ownership
// passes to the caller, and deleting through QWidget works because its destructor is virtual.
template <class T>
std::unique_ptr<QWidget> Make() {
  return std::make_unique<T>();
}

// The callback only returns 0, so confirming a path in this dialog changes nothing through it.
std::unique_ptr<QWidget> MakeChangeGamePath() {
  auto dialog = std::make_unique<CChangeGamePath>(nullptr, [](const std::string&) { return 0; });
  dialog->SetGameIdText("8006");
  dialog->SetPath(QStringLiteral("D:\\mydepot\\8006\\"));
  return dialog;
}

// The folder picker of 修改路径 as QFileDialog::getExistingDirectory builds it where no desktop
// supplies its own: Qt's dialog, in Chinese once Qt's translations are loaded.
std::unique_ptr<QWidget> MakeFolderPicker() {
  const char* data = std::getenv("KX_DATA_DIR");
  auto dialog = std::make_unique<QFileDialog>(nullptr, QString(), QString::fromUtf8(data ? data : "."));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  // A native dialog is drawn by the desktop and not by this widget, so a grab of the widget would
  // not show it.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  return dialog;
}

// The settings dialog over the demonstration data. A save from "kxui show" stays in the
// demonstration folder: the autostart entry goes there too, naming kestrix beside kxui.
std::unique_ptr<QWidget> MakeSettings() {
  auto dialog = std::make_unique<RavendockConfig>();
  const char* data = std::getenv("KX_DATA_DIR");
  dialog->SetAutostartEntry(QDir(data ? data : ".").filePath("autostart/kestrix.desktop").toStdString());
  dialog->SetAutostartProgram(platform::joinPath(platform::programDir(), "kestrix"));
  return dialog;
}

}  // namespace

// The map is built on the first call and the same one is returned afterwards, so references into
// it stay valid. Only "window" fills run as well; the other entries are shown through make.
const std::map<std::string, Shot>& Shots() {
  static const std::map<std::string, Shot> shots{
      {"game-list", {"a game-list page of 200 games in the main frame", Make<DemoWindow>}},
      {"disk-choose", {"the download disk choice", Make<DiskChoose>}},
      {"batch-change-disk", {"the batch disk-letter change", Make<CBatchChangeDisk>}},
      {"change-game-path", {"the game path change", MakeChangeGamePath}},
      {"folder-picker", {"the folder picker of the game path change (Qt's own dialog)", MakeFolderPicker}},
      {"del-game-tip", {"the please-wait tip of a deletion", Make<CDelGameTip>}},
      {"settings", {"the settings dialog 系统配置", MakeSettings}},
      {"batch-add", {"the batch-add dialog 批量添加 after a search", MakeBatchAddShot}},
      {"page-downloading", {"the downloading page over the scripted engine", MakeDownloadingPageDemo}},
      {"page-downloaded", {"the downloaded page: 300 games, click figures of a fake game-menu server", MakeDownloadedPageShot}},
      {"window", {"the main window (show: the whole window over the data folder)", MakeWindowShot, RunWindow}},
  };
  return shots;
}

// An empty KX_DATA_DIR counts as unset. A second call returns early, because the first one has set
// the variable, and g_demoData stays true.
void PrepareDemoData() {
  const char* set = std::getenv("KX_DATA_DIR");
  if (set && *set) return;
  static QTemporaryDir dir;  // lives as long as the program
  const QString root = dir.path();
  QDir(root).mkpath("d/mydepot/8006");
  QDir(root).mkpath("e");
  // The temporary stream is flushed and closed at the end of this statement, so config.ini is
  // complete before KX_DATA_DIR points to it.
  std::ofstream(QDir(root).filePath("config.ini").toStdString())
      << "[config]\ndisk=D, E\n[drives]\nD=" << QDir(root).filePath("d").toStdString()
      << "\nE=" << QDir(root).filePath("e").toStdString() << "\n";
  // The overwrite flag is needed for a variable that exists but is empty.
  setenv("KX_DATA_DIR", root.toStdString().c_str(), 1);
  g_demoData = true;
}

bool DemoDataInUse() { return g_demoData; }

// Looks at the disk on each call and turns false once kestrix.dat exists, so ask before opening
// the database and keep the answer if it is needed later.
bool DemoCatalogueFresh() {
  const char* data = std::getenv("KX_DATA_DIR");
  return g_demoData && data && !std::filesystem::exists(std::filesystem::path(data) / "kestrix.dat");
}

// Tests the glyph itself in each family listed for Simplified Chinese and stops at the first that
// has it. The message appears only when none does, including when the list is empty.
bool ChineseFontInstalled() {
  for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese))
    if (QFontMetrics(QFont(family)).inFont(QChar(0x5168))) return true;
  std::fprintf(stderr, "kxui: no installed font covers 全; install fonts-wqy-microhei (scripts/deps.sh)\n");
  return false;
}
