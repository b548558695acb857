/*
 * Paints the program icon in code and builds the About box around it. The constructor without a
 * version looks one up and delegates to the other, which creates and lays out every widget.
 * Fitting is requested early but happens at each show, so it measures the finished layout.
 */
#include "kestrix/ui/shell/window_fit.h"
#include "kestrix/ui/window/about_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include "kestrix/common/file_version.h"
#include "kestrix/ui/shell/prompter.h"

QIcon ProgramIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(30, 110, 200));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  // The pen was off to keep the square free of an outline; text is drawn with the pen, so it needs
  // one again.
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(22);
  p.setFont(font);
  p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("K"));
  // The painter outlives the return expression, so painting is ended explicitly before the icon
  // takes the pixmap.
  p.end();
  return QIcon(pixmap);
}

CAboutDlg::CAboutDlg(QWidget* parent) : CAboutDlg(GetFileVersionText(""), parent) {}

CAboutDlg::CAboutDlg(const std::string& version, QWidget* parent)
    : QDialog(parent), versionLine_(new QLabel(this)), contact_(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("关于 ") + AppCaption());
  FitWindowOnShow(*this);
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  versionLine_->setText(version.empty() ? AppCaption()
                                        : AppCaption() + QStringLiteral("\t版本 ") + QString::fromStdString(version));
  contact_->setText(QString::fromLatin1(kContactAddress));
  contact_->setReadOnly(true);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  // The AcceptRole button makes the box emit accepted, which closes the dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QGridLayout(this);
  // The icon spans rows 0 and 1, beside both text lines.
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(versionLine_, 0, 1);
  layout->addWidget(contact_, 1, 1);
  layout->addWidget(buttons, 2, 0, 1, 2);
}
