/*
 * Formats a selection's count and size, and shows them only for the page on show, so a background
 * page cannot overwrite the line.
 */
#include "kestrix/ui/kit/selection_info.h"

#include <fmt/format.h>

#include <QLabel>

#include "kestrix/ui/shell/main_frame.h"

QString SelectionInfoText(uint32_t count, int64_t sizeKb) {
  const float size = static_cast<float>(sizeKb);
  std::string text;
  // The unit steps are powers of 1024 in KB: 1536 gives 1.50MB and 1572864 gives 1.50GB. A size
  // that fits no branch leaves the text empty.
  if (sizeKb == 0)
    text = fmt::format("选中：{}|--", count);
  else if (sizeKb >= 1 && sizeKb < 1024)
    text = fmt::format("选中：{}|{}KB", count, sizeKb);
  else if (sizeKb >= 1024 && sizeKb < 1048576)
    text = fmt::format("选中：{}|{:.2f}MB", count, size / 1024.0f);
  else if (sizeKb >= 1048576 && sizeKb < 1073741824)
    text = fmt::format("选中：{}|{:.2f}GB", count, size / 1048576.0f);
  else if (sizeKb >= 1073741824 && sizeKb < 1099511627776)
    text = fmt::format("选中：{}|{:.2f}TB", count, size / 1073741824.0f);
  return QString::fromStdString(text);
}

void SetSelectionInfo(const QWidget* page, uint32_t count, int64_t sizeKb) {
  MainFrame* frame = MainFrame::Find();
  if (!frame || !page || frame->CurrentPage() != page) return;
  frame->SelectionLine()->setText(SelectionInfoText(count, sizeKb));
}
