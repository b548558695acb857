// A prompter for the folder commands' tests: answers the message boxes in turn (No once the
// script is used up) and records them; a disk-letter dialog gets the item `diskItem` (-1: the
// dialog is cancelled), every other dialog is rejected.
#pragma once

#include <deque>
#include <vector>

#include <QComboBox>
#include <QDialog>
#include <QString>

#include "kestrix/ui/dialogs/batch_change_disk.h"
#include "kestrix/ui/shell/prompter.h"

class ChoosingPrompter : public IPrompter {
 public:
  PromptAnswer Message(QWidget*, const QString& caption, const QString& text, PromptButtons, PromptIcon icon) override {
    prompts.push_back({caption, text, icon});
    if (answers.empty()) return PromptAnswer::No;
    const PromptAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  int RunDialog(QDialog& dialog) override {
    auto* disks = dynamic_cast<CBatchChangeDisk*>(&dialog);
    if (!disks || diskItem < 0) return QDialog::Rejected;
    disks->Combo()->setCurrentIndex(diskItem);
    disks->Confirm();
    return dialog.result();
  }
  struct Prompt {
    QString caption, text;
    PromptIcon icon;
  };
  std::deque<PromptAnswer> answers;
  std::vector<Prompt> prompts;
  int diskItem = -1;
};
