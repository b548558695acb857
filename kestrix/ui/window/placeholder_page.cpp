/*
 * Shows a centred label for a page that has no content of its own and keeps a record of the shell
 * messages delivered to it. The constructor claims the page's slot, and event() then sorts shell
 * messages from ordinary Qt events.
 */
#include "kestrix/ui/window/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "kestrix/common/log.h"
#include "kestrix/ui/shell/um_event.h"
#include "kestrix/ui/shell/um_messages.h"

// An index outside 0 to 4 gives an empty string, never null, so the result can go straight into
// fromStdU16String.
const char16_t* PageTitle(int index) {
  static const char16_t* const kTitles[] = {u"全部资源", u"近期新增", u"未下载", u"已下载", u"正在下载"};
  return index >= 0 && index < 5 ? kTitles[index] : u"";
}

// registration_ is declared last, so it is made after received_ and destroyed before it.
PlaceholderPage::PlaceholderPage(int index, QWidget* parent)
    : QWidget(parent), index_(index), registration_(AppShell::PageSlot(index), this) {
  setObjectName(QStringLiteral("page%1").arg(index));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(QString::fromStdU16String(PageTitle(index)) + QStringLiteral("\n(此版本未包含该页面)"), this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
}

bool PlaceholderPage::event(QEvent* e) {
  if (const UmEvent* um = UmEvent::From(e)) {
    received_.push_back({um->msg, um->wParam, um->lParam});
    kxlog()->debug("page {}: {} {} {}", index_, um->msg, um->wParam, um->lParam);
    // True marks the message as handled; QWidget does not see it.
    return true;
  }
  return QWidget::event(e);
}
